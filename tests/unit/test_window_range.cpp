// The windowed objects keep their x-range incrementally. Here every range
// they send is checked against a full pass over the points the test knows
// the window holds (strict comparisons, oldest first), on long streams:
// random x drawn from few values (repeats, and both +0 and -0, which
// compare equal but are sent apart), ascending and descending x, with
// resizes and clears in between.
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>

#include "helpers.h"

namespace {

struct Stream {
    const char *name;
    const char *cls;
    bool transpose;
    int kind;         // 0 random x from few values, 1 ascending, 2 descending
    long capacity;    // at creation
    bool resizes;     // "size" and clears among the points
};

void PrintTo(const Stream &s, std::ostream *os) { *os << s.name; }

class WindowRange : public HostTest,
                    public ::testing::WithParamInterface<Stream> {};

struct Rng {
    uint32_t r = 2024;
    uint32_t next()
    {
        r = r * 1664525u + 1013904223u;
        return r >> 8;
    }
};

// What the window reports for the points held, the way a full pass finds it.
Lines full_pass(const std::deque<t_float> &held, bool transpose)
{
    long double lo = held.front(), hi = held.front();
    for (t_float v : held) {
        if (lo > v)
            lo = v;
        else if (v > hi)
            hi = v;
    }
    if (transpose)
        return {O("max", (t_float)((hi - lo) * 0.5L)),
                O("min", (t_float)((lo - hi) * 0.5L))};
    return {O("max", (t_float)hi), O("min", (t_float)lo)};
}

Lines range_lines(const Lines &all)
{
    Lines out;
    for (const std::string &l : all)
        if (l.rfind("max ", 0) == 0 || l.rfind("min ", 0) == 0)
            out.push_back(l);
    return out;
}

TEST_P(WindowRange, MatchesFullPass)
{
    const Stream &s = GetParam();
    const long minimum = std::string(s.cls) == "quadwin" ? 3 : 2;
    Args args = {(double)s.capacity};
    if (s.transpose)
        args.push_back(1);
    t_object *x = make(s.cls, args);
    ASSERT_NE(x, nullptr);
    events();

    static const t_float few[] = {-0.0f, 0.0f, 1, -1, 2.5f, -3, 7, 1e-3f};
    std::deque<t_float> held;
    long capacity = s.capacity;
    Rng rng;
    for (int step = 0; step < 20000; step++) {
        const uint32_t r = rng.next();
        if (s.resizes && r % 97 == 0) {
            // shrink below, or grow above, the count
            const long n = (long)(rng.next() % (2 * s.capacity + 2));
            testhost::send_message(x, "size", {(double)n});
            capacity = n < minimum ? minimum : n;
            const bool drops = (long)held.size() > capacity;
            while ((long)held.size() > capacity)
                held.pop_front();
            const Lines want = drops ? full_pass(held, s.transpose) : Lines{};
            ASSERT_EQ(range_lines(events()), want) << "size " << n
                                                   << " at step " << step;
            continue;
        }
        if (s.resizes && r % 89 == 0) {
            testhost::send_bang(x);
            held.clear();
            events();
            continue;
        }
        t_float px;
        if (s.kind == 0)
            px = few[rng.next() % (sizeof few / sizeof few[0])];
        else if (s.kind == 1)
            px = (t_float)step * 0.25f;
        else
            px = 10000 - (t_float)step * 0.5f;
        const t_float py = (t_float)(rng.next() % 1000) - 500;
        testhost::send_list(x, {px, py});
        if ((long)held.size() == capacity)
            held.pop_front();
        held.push_back(px);
        const Lines want = (long)held.size() >= minimum
                               ? full_pass(held, s.transpose)
                               : Lines{};
        ASSERT_EQ(range_lines(events()), want) << "point " << px
                                               << " at step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WindowRange,
    ::testing::Values(
        Stream{"quadwin_random", "quadwin", false, 0, 17, false},
        Stream{"quadwin_random_resized", "quadwin", false, 0, 17, true},
        Stream{"quadwin_random_transposed", "quadwin", true, 0, 5, true},
        Stream{"quadwin_ascending", "quadwin", false, 1, 1000, false},
        Stream{"quadwin_ascending_resized", "quadwin", false, 1, 40, true},
        Stream{"quadwin_descending_resized", "quadwin", true, 2, 40, true},
        Stream{"slopewin_random", "slopewin", false, 0, 2, false},
        Stream{"slopewin_random_resized", "slopewin", false, 0, 23, true},
        Stream{"slopewin_random_transposed", "slopewin", true, 0, 9, true},
        Stream{"slopewin_ascending_resized", "slopewin", true, 1, 30, true},
        Stream{"slopewin_descending", "slopewin", false, 2, 300, false},
        // Windows of many chunks, grown and shrunk across them.
        Stream{"quadwin_random_many_chunks", "quadwin", false, 0, 3000, true},
        Stream{"slopewin_ascending_many_chunks", "slopewin", true, 1, 5000, true}),
    [](const ::testing::TestParamInfo<Stream> &i) {
        return std::string(i.param.name);
    });

} // namespace
