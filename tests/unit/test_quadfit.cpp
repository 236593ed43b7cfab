// What quadacc and quadwin share: the quadratic engine, its distinct-x
// tracker, and the behaviour of both objects while nothing leaves the window
// (quadwin then fits exactly the points quadacc fits).
#include "helpers.h"

#include "../../common/quadfit.h"

#include <functional>

namespace {

// ---- the distinct-x tracker, against counting the x values outright ----

// Every sequence of seven x values over {0, -0, 1, 2, 3} (-0 equals 0, as it
// does for the x-range), and after each point every run of newest points.
TEST(DistinctXTracker, AgreesWithCountingOverEverySequence)
{
    const t_float values[] = {0.0f, -0.0f, 1, 2, 3};
    const int nvalues = 5, length = 7;
    int total = 1;
    for (int i = 0; i < length; i++)
        total *= nvalues;
    for (int code = 0; code < total; code++) {
        t_float xs[length];
        for (int i = 0, c = code; i < length; i++, c /= nvalues)
            xs[i] = values[c % nvalues];
        quadfit::distinct_x t{};
        for (int n = 1; n <= length; n++) {
            quadfit::track_x(t, xs[n - 1]);
            ASSERT_EQ(t.seq, (uint64_t)n);
            for (int oldest = 1; oldest <= n; oldest++) {
                t_float seen[3];
                int distinct = 0;
                for (int i = oldest - 1; i < n && distinct < 3; i++) {
                    bool is_new = true;
                    for (int j = 0; j < distinct; j++)
                        is_new = is_new && seen[j] != xs[i];
                    if (is_new)
                        seen[distinct++] = xs[i];
                }
                ASSERT_EQ(quadfit::three_x_since(t, (uint64_t)oldest),
                          distinct >= 3)
                    << "sequence " << code << ", points " << oldest
                    << " to " << n;
            }
        }
    }
}

// ---- both parabola objects, with nothing leaving the window ----

struct Parabola {
    const char *cls;
    Args plain, transposed;
};

void PrintTo(const Parabola &p, std::ostream *os) { *os << p.cls; }

const Parabola PARABOLAS[] = {
    {"quadacc", {}, {"0"}},
    {"quadwin", {100}, {100, 0}},
};

class ParabolaFits : public HostTest,
                     public ::testing::WithParamInterface<Parabola> {
protected:
    t_object *plain() { return make(GetParam().cls, GetParam().plain); }
    t_object *transposed()
    {
        return make(GetParam().cls, GetParam().transposed);
    }
    // "quadacc: ..." or "quadwin: ..."
    std::string line(const std::string &rest)
    {
        return std::string(GetParam().cls) + ": " + rest;
    }
};

INSTANTIATE_TEST_SUITE_P(Both, ParabolaFits, ::testing::ValuesIn(PARABOLAS),
                         [](const auto &info) {
                             return std::string(info.param.cls);
                         });

// The worked example, (0, 1), (1, 2), (2, 5), (3, 11), plain and transposed
// (about the middle of the x-range: 1 after three points, 1.5 after four).
TEST_P(ParabolaFits, WorkedExample)
{
    struct Case {
        bool transposed;
        std::vector<Lines> want;
    };
    const Case cases[] = {
        {false,
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 2), O("min", 0), O("a", 1), O("b", -0.0),
           O("c", 1), O("err", 0)},
          {O("size", 4), O("max", 3), O("min", 0), O("a", 1.05),
           O("b", -0.45), O("c", 1.25), O("err", std::sqrt(0.0125))}}},
        {true,
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 1), O("min", -1), O("a", 2), O("b", 2),
           O("c", 1), O("err", 0)},
          {O("size", 4), O("max", 1.5), O("min", -1.5), O("a", 3.1875),
           O("b", 3.3), O("c", 1.25), O("err", std::sqrt(0.0125))}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transposed ? "transposed" : "plain");
        t_object *x = c.transposed ? transposed() : plain();
        ASSERT_TRUE(x);
        EXPECT_EQ(events(), Lines{}) << "creation posts nothing";
        EXPECT_EQ(each_point(x, {{0, 1}, {1, 2}, {2, 5}, {3, 11}}), c.want);
    }
}

// y = x^2 from x = 0 to 6: a = 0, b = (negative) 0, c = 1 and a residual
// of exactly 0, never a NaN, although Q/n may round below 0.
TEST_P(ParabolaFits, ExactParabola)
{
    t_object *x = plain();
    for (int i = 0; i <= 6; i++) {
        SCOPED_TRACE(i);
        testhost::send_list(x, {i, i * i});
        if (i < 2)
            EXPECT_EQ(events(), (Lines{O("size", i + 1)}));
        else
            EXPECT_EQ(events(), (Lines{O("size", i + 1), O("max", i),
                                       O("min", 0), O("a", 0), O("b", -0.0),
                                       O("c", 1), O("err", 0)}));
    }
}

// Three and more points on one x: count and range, then the line, on every
// point; plain and transposed (the half-range of one x is 0).
TEST_P(ParabolaFits, ConstantX)
{
    for (bool tr : {false, true}) {
        SCOPED_TRACE(tr ? "transposed" : "plain");
        t_object *x = tr ? transposed() : plain();
        const double hi = tr ? 0 : 2, lo = tr ? 0 : 2;
        const std::string undefined = line("x is constant - function is undefined");
        EXPECT_EQ(each_point(x, {{2, 1}, {2, 3}, {2, 4}, {2, 0}}),
                  (std::vector<Lines>{
                      {O("size", 1)},
                      {O("size", 2)},
                      {O("size", 3), O("max", hi), O("min", lo), P(undefined)},
                      {O("size", 4), O("max", hi), O("min", lo), P(undefined)},
                  }));
    }
}

// Points on two x values only: a parabola is not determined, so after the
// count and the range nothing is sent and nothing posted, also when rounding
// in the sums leaves the determinant tiny instead of 0 (0.1 and 0.3). A third
// x value brings the fit back.
TEST_P(ParabolaFits, TwoXValuesSendNothingAfterTheRange)
{
    struct Case {
        std::vector<std::pair<double, double>> pts;
        double hi, lo, third_x;
    };
    const Case cases[] = {
        {{{1, 1}, {2, 2}, {1, 3}, {2, 4}}, 2, 1, 3},
        {{{0.1, 1}, {0.3, 2}, {0.1, 3}, {0.3, 4}}, 0.3, 0.1, 0.2},
    };
    for (const Case &c : cases) {
        for (bool tr : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.hi << (tr ? " transposed" : ""));
            t_object *x = tr ? transposed() : plain();
            const long double h = (t_float)c.hi, l = (t_float)c.lo;
            const double hi = tr ? (double)((h - l) * 0.5L) : (double)h;
            const double lo = tr ? (double)((l - h) * 0.5L) : (double)l;
            EXPECT_EQ(each_point(x, c.pts),
                      (std::vector<Lines>{
                          {O("size", 1)},
                          {O("size", 2)},
                          {O("size", 3), O("max", hi), O("min", lo)},
                          {O("size", 4), O("max", hi), O("min", lo)},
                      }));
            testhost::send_list(x, {c.third_x, 0});
            std::vector<std::string> names;
            for (const Sent &s : sent())
                names.push_back(s.outlet);
            EXPECT_EQ(names, (std::vector<std::string>{
                                 "size", "max", "min", "a", "b", "c", "err"}));
        }
    }
}

// A bang on an object without points sends nothing; with points it sends 0
// on the count and nothing else, and the next points start afresh: count 1,
// and an x-range of the new points only.
TEST_P(ParabolaFits, BangStartsOver)
{
    t_object *x = plain();
    testhost::send_bang(x);
    EXPECT_EQ(events(), Lines{});
    points(x, {{-50, 0}, {50, 1}, {0, 7}});
    events();
    testhost::send_bang(x);
    EXPECT_EQ(events(), (Lines{O("size", 0)}));
    testhost::send_bang(x);
    EXPECT_EQ(events(), Lines{});
    EXPECT_EQ(each_point(x, {{0, 1}, {1, 2}, {2, 5}}),
              (std::vector<Lines>{
                  {O("size", 1)},
                  {O("size", 2)},
                  {O("size", 3), O("max", 2), O("min", 0), O("a", 1),
                   O("b", -0.0), O("c", 1), O("err", 0)},
              }));
}

// A point below every earlier x moves only the minimum, one above every
// earlier x only the maximum.
TEST_P(ParabolaFits, RangeFollowsTheExtremes)
{
    t_object *x = plain();
    std::vector<std::pair<double, double>> ranges;
    for (double px : {5, 6, 4, 9, 7, 3}) {
        testhost::send_list(x, {px, px * px});
        double hi = NAN, lo = NAN;
        for (const Sent &s : sent()) {
            if (s.outlet == "max")
                hi = s.value;
            if (s.outlet == "min")
                lo = s.value;
        }
        if (!std::isnan(hi))
            ranges.push_back({hi, lo});
    }
    EXPECT_EQ(ranges, (std::vector<std::pair<double, double>>{
                          {6, 4}, {9, 4}, {9, 4}, {9, 3}}));
}

// A third element is ignored.
TEST_P(ParabolaFits, ThirdElementIgnored)
{
    t_object *two = plain(), *three = plain();
    for (auto p : std::vector<std::pair<double, double>>{
             {0, 1}, {1, 2}, {2, 5}, {3, 11}}) {
        testhost::send_list(two, {p.first, p.second});
        Lines want = events();
        testhost::send_list(three, {p.first, p.second, 1000});
        EXPECT_EQ(events(), want);
    }
}

// Input that is not a finite point: one line, nothing sent, nothing changed,
// so the points after it give exactly what they give without it.
TEST_P(ParabolaFits, RefusedInputChangesNothing)
{
    const std::string needs = line("needs a list of two numbers: x y");
    const std::string finite =
        line("point ignored: x and y must be finite numbers");
    const float inf = INFINITY;
    struct Case {
        const char *what;
        std::function<void(t_object *)> send;
        std::string line;
    };
    const Case cases[] = {
        {"one number", [](t_object *x) { testhost::send_list(x, {4}); }, needs},
        {"a float", [](t_object *x) { testhost::send_float(x, 4); }, needs},
        {"no atoms", [](t_object *x) { testhost::send_list(x, {}); }, needs},
        {"symbol x", [](t_object *x) { testhost::send_list(x, {"a", 1}); }, needs},
        {"symbol y", [](t_object *x) { testhost::send_list(x, {1, "b"}); }, needs},
        {"symbols", [](t_object *x) { testhost::send_list(x, {"a", "b", 3}); }, needs},
        {"NaN x", [](t_object *x) { testhost::send_list(x, {NAN, 1}); }, finite},
        {"NaN y", [](t_object *x) { testhost::send_list(x, {1, NAN}); }, finite},
        {"inf x", [=](t_object *x) { testhost::send_list(x, {inf, 1}); }, finite},
        {"-inf y", [=](t_object *x) { testhost::send_list(x, {1, -inf}); }, finite},
    };
    const std::vector<std::pair<double, double>> pts = {
        {0, 1}, {1, 2}, {2, 5}, {3, 11}, {-1, 4}};
    t_object *ref = plain();
    const std::vector<Lines> want = each_point(ref, pts);
    for (const Case &c : cases) {
        for (size_t at : {0, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.what << " after " << at);
            t_object *x = plain();
            std::vector<Lines> got;
            for (size_t i = 0; i < pts.size(); i++) {
                if (i == at) {
                    c.send(x);
                    EXPECT_EQ(events(), (Lines{E(c.line)}));
                }
                testhost::send_list(x, {pts[i].first, pts[i].second});
                got.push_back(events());
            }
            EXPECT_EQ(got, want);
        }
    }
}

} // namespace
