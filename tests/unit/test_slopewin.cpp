#include "helpers.h"

namespace {

class Slopewin : public HostTest {};

const char *const MINIMUM = "slopewin: buffer size set to minimum = 2";
const char *const MAXIMUM = "slopewin: buffer size lowered to maximum = 16777216";
const char *const CONSTANT = "slopewin: x is constant - function is undefined";
const char *const NOT_A_POINT = "slopewin: needs a list of two numbers: x y";
const char *const NOT_FINITE =
    "slopewin: point ignored: x and y must be finite numbers";
const char *const NO_MEMORY = "slopewin: out of memory - point dropped";

using Points = std::vector<std::pair<double, double>>;

struct Step {
    double x, y;
    Lines want;
};

struct Example {
    const char *name;
    Args args;
    std::vector<Step> steps;
};

// Every value exact, as the host float the object must send.
const std::vector<Example> EXAMPLES = {
    {"capacity 3, plain", {3},
     {{0, 0, {O("size", 1)}},
      {1, 1, {O("size", 2), O("max", 1), O("min", 0),
              O("a", 0), O("b", 1), O("err", 0)}},
      {2, 0, {O("size", 3), O("max", 2), O("min", 0),
              O("a", 1.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}},
      // (0, 0) leaves the window.
      {3, 1, {O("size", 3), O("max", 3), O("min", 1),
              O("a", 2.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}}}},
    {"capacity 3, transposed", {3, 1},
     {{0, 0, {O("size", 1)}},
      {1, 1, {O("size", 2), O("max", 0.5), O("min", -0.5),
              O("a", 0.5), O("b", 1), O("err", 0)}},
      {2, 0, {O("size", 3), O("max", 1), O("min", -1),
              O("a", 1.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}},
      {3, 1, {O("size", 3), O("max", 1), O("min", -1),
              O("a", 2.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}}}},
    {"x moving back and forth", {3},
     {{2, 0, {O("size", 1)}},
      {9, 0, {O("size", 2), O("max", 9), O("min", 2),
              O("a", 0), O("b", 0), O("err", 0)}},
      {5, 0, {O("size", 3), O("max", 9), O("min", 2),
              O("a", 0), O("b", 0), O("err", 0)}},
      // 2 leaves: the range is found again from what is held.
      {7, 0, {O("size", 3), O("max", 9), O("min", 5),
              O("a", 0), O("b", 0), O("err", 0)}}}},
    {"constant x", {3},
     {{4, 1, {O("size", 1)}},
      {4, 2, {O("size", 2), O("max", 4), O("min", 4), P(CONSTANT)}}}},
    {"constant x, transposed", {3, 1},
     {{4, 1, {O("size", 1)}},
      {4, 2, {O("size", 2), O("max", 0), O("min", 0), P(CONSTANT)}}}},
    // A fit, then a window whose x all equal, then a fit again.
    {"constant x after a fit", {2},
     {{0, 0, {O("size", 1)}},
      {1, 1, {O("size", 2), O("max", 1), O("min", 0),
              O("a", 0), O("b", 1), O("err", 0)}},
      {1, 5, {O("size", 2), O("max", 1), O("min", 1), P(CONSTANT)}},
      {3, 1, {O("size", 2), O("max", 3), O("min", 1),
              O("a", 7), O("b", -2), O("err", 0)}}}},
};

TEST_F(Slopewin, WorkedExamples)
{
    for (const Example &ex : EXAMPLES) {
        SCOPED_TRACE(ex.name);
        t_object *x = make("slopewin", ex.args);
        ASSERT_TRUE(x);
        events();
        for (const Step &s : ex.steps) {
            SCOPED_TRACE(testing::Message() << "point " << s.x << " " << s.y);
            testhost::send_list(x, {s.x, s.y});
            EXPECT_EQ(events(), s.want);
        }
    }
}

// Feeds (0, 0), (1, 0), (2, 0), ...: returns the counts sent and the first
// x-range (max, min), which the second point sends.
struct Probe {
    std::vector<t_float> counts;
    std::vector<t_float> range;
};
Probe probe(t_object *x, int n)
{
    Probe p;
    for (int i = 0; i < n; i++) {
        testhost::send_list(x, {i, 0});
        for (const Sent &s : sent()) {
            if (s.outlet == "size")
                p.counts.push_back(s.value);
            else if (i == 1 && (s.outlet == "max" || s.outlet == "min"))
                p.range.push_back(s.value);
        }
    }
    return p;
}

std::vector<t_float> counts_up_to(int capacity, int n)
{
    std::vector<t_float> c;
    for (int i = 1; i <= n; i++)
        c.push_back((t_float)std::min(i, capacity));
    return c;
}

TEST_F(Slopewin, CreationArguments)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        Args args;
        Lines lines;
        int capacity;
        bool transposed;
    };
    const std::vector<Case> cases = {
        {"none", {}, {P(MINIMUM)}, 2, false},
        {"1", {1}, {P(MINIMUM)}, 2, false},
        {"2", {2}, {}, 2, false},
        {"5", {5}, {}, 5, false},
        {"5 0", {5, 0}, {}, 5, true},
        {"1 1", {1, 1}, {P(MINIMUM)}, 2, true},
        {"5 and a symbol", {5, "t"}, {}, 5, true},
        {"a symbol reads 0", {"big"}, {P(MINIMUM)}, 2, false},
        {"-3", {-3}, {P(MINIMUM)}, 2, false},
        {"3.7 drops the fraction", {3.7}, {}, 3, false},
        {"NaN", {nan}, {P(MINIMUM)}, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = make("slopewin", c.args);
        ASSERT_TRUE(x);
        EXPECT_EQ(testhost::outlet_count(x), 7);
        EXPECT_EQ(testhost::extra_inlet_count(x), 1);
        EXPECT_EQ(events(), c.lines);
        const Probe p = probe(x, c.capacity + 2);
        EXPECT_EQ(p.counts, counts_up_to(c.capacity, c.capacity + 2));
        const std::vector<t_float> range =
            c.transposed ? std::vector<t_float>{0.5, -0.5}
                         : std::vector<t_float>{1, 0};
        EXPECT_EQ(p.range, range);
    }
}

// Above 2^24 a float count could never reach the capacity.
TEST_F(Slopewin, HugeCapacityIsLowered)
{
    for (const Args &args : {Args{2e7}, Args{2e7, 1}}) {
        t_object *x = make("slopewin", args);
        EXPECT_EQ(events(), (Lines{E(MAXIMUM)}));
        const Probe p = probe(x, 40);
        EXPECT_EQ(p.counts, counts_up_to(100, 40));
    }
    t_object *x = make("slopewin", {5});
    testhost::send_message(x, "size", {1e30});
    EXPECT_EQ(events(), (Lines{E(MAXIMUM)}));
}

// Resizing a window of x = 0 .. held-1 (y = x*x): what the message sends,
// then the count the next points send.
TEST_F(Slopewin, Resize)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        int capacity, held;
        Args size; // empty: "size" with no argument
        Lines sent;
        std::vector<t_float> next_counts;
    };
    const std::vector<Case> cases = {
        // The three oldest leave; the range of the two left goes out.
        {"below the count", 5, 5, {2}, {O("max", 4), O("min", 3)}, {2, 2}},
        {"equal to the count", 5, 3, {3}, {}, {3, 3}},
        {"above a full window", 3, 3, {10}, {}, {4, 5, 6, 7, 8, 9, 10, 10}},
        {"above, not full", 5, 2, {3}, {}, {3, 3}},
        {"below, empty", 5, 0, {2}, {}, {1, 2, 2}},
        {"no argument", 5, 5, {},
         {P(MINIMUM), O("max", 4), O("min", 3)}, {2, 2}},
        {"1", 5, 4, {1}, {P(MINIMUM), O("max", 3), O("min", 2)}, {2, 2}},
        {"NaN", 5, 4, {nan}, {P(MINIMUM), O("max", 3), O("min", 2)}, {2, 2}},
        {"3.5 drops the fraction", 5, 5, {3.5}, {O("max", 4), O("min", 2)},
         {3, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = make("slopewin", {c.capacity});
        for (int i = 0; i < c.held; i++)
            testhost::send_list(x, {i, i * i});
        events();
        testhost::send_message(x, "size", c.size);
        EXPECT_EQ(events(), c.sent);
        std::vector<t_float> counts;
        for (size_t i = 0; i < c.next_counts.size(); i++) {
            testhost::send_list(x, {100 + (double)i, 0});
            for (const Sent &s : sent())
                if (s.outlet == "size")
                    counts.push_back(s.value);
        }
        EXPECT_EQ(counts, c.next_counts);
    }
}

// After shrinking, the next point refits the window that is left.
TEST_F(Slopewin, ShrinkThenFit)
{
    t_object *x = make("slopewin", {5});
    for (int i = 0; i < 5; i++)
        testhost::send_list(x, {i, i * i});
    testhost::send_message(x, "size", {2});
    events();
    // (3, 9) leaves; (4, 16) and (5, 25) are held.
    testhost::send_list(x, {5, 25});
    EXPECT_EQ(events(), (Lines{O("size", 2), O("max", 5), O("min", 4),
                               O("a", -20), O("b", 9), O("err", 0)}));
}

// A float at the right inlet is "size" with that float, in every case.
TEST_F(Slopewin, RightInletIsSize)
{
    for (double n : {4.0, 2.0, 10.0, 1.0, 0.0, 2.5}) {
        SCOPED_TRACE(n);
        t_object *by_msg = make("slopewin", {6});
        t_object *by_inlet = make("slopewin", {6});
        Lines got[2];
        for (int k = 0; k < 2; k++) {
            t_object *x = k ? by_inlet : by_msg;
            points(x, {{0, 1}, {1, 3}, {2, 2}, {3, 8}, {4, 5}, {5, 0}});
            events();
            if (k)
                testhost::inlet_float(x, 1, (t_float)n);
            else
                testhost::send_message(x, "size", {n});
            points(x, {{6, 6}, {7, 1}});
            got[k] = events();
        }
        EXPECT_EQ(got[1], got[0]);
    }
}

TEST_F(Slopewin, Bang)
{
    t_object *x = make("slopewin", {3, 1});
    events();
    testhost::send_bang(x);
    EXPECT_EQ(events(), Lines{}) << "empty";
    points(x, {{5, 1}, {6, 2}, {7, 0}, {8, 4}});
    events();
    testhost::send_bang(x);
    EXPECT_EQ(events(), (Lines{O("size", 0)}));
    testhost::send_bang(x);
    EXPECT_EQ(events(), Lines{});
    // A new window, with the capacity and the mode kept.
    points(x, {{0, 0}, {1, 1}, {2, 0}, {3, 1}});
    EXPECT_EQ(events(),
              (Lines{O("size", 1),
                     O("size", 2), O("max", 0.5), O("min", -0.5), O("a", 0.5),
                     O("b", 1), O("err", 0),
                     O("size", 3), O("max", 1), O("min", -1),
                     O("a", 1.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9)),
                     O("size", 3), O("max", 1), O("min", -1),
                     O("a", 2.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}));
}

// Capacity 2: each point evicts the oldest, and two points fit exactly,
// even where the residual formula would round to about 1e-10.
TEST_F(Slopewin, FullWindowOfTwo)
{
    t_object *x = make("slopewin", {2});
    const Points pts = {{-22.07, -4.614}, {83.35, -9.508}, {-42.18, -7.138},
                        {-84.7, -4.877}, {40.22, 3.069}, {-69.42, 8.167},
                        {62.29, -5.579}, {73.73, -5.081}, {73.01, -5.714},
                        {-97.2, -0.559}};
    points(x, {pts[0]});
    events();
    for (size_t i = 1; i < pts.size(); i++) {
        SCOPED_TRACE(i);
        points(x, {pts[i]});
        const std::vector<Sent> got = sent();
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0].outlet, "size");
        EXPECT_EQ(got[0].value, 2);
        const t_float x0 = (t_float)pts[i - 1].first, x1 = (t_float)pts[i].first;
        EXPECT_EQ(got[1].value, std::max(x0, x1));
        EXPECT_EQ(got[2].value, std::min(x0, x1));
        const double slope = ((t_float)pts[i].second - (t_float)pts[i - 1].second)
                             / ((double)x1 - x0);
        EXPECT_NEAR(got[4].value, slope, 1e-6 * (1 + std::fabs(slope)));
        EXPECT_EQ(got[5].outlet, "err");
        EXPECT_EQ(got[5].value, 0);
    }
}

// A refused message sends its line only and changes nothing: the next points
// give what they give on an untouched object.
TEST_F(Slopewin, RefusedInputChangesNothing)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Bad {
        const char *name;
        Args list;
        const char *line;
    };
    const std::vector<Bad> bad = {
        {"empty list", {}, NOT_A_POINT},
        {"one number", {5}, NOT_A_POINT},
        {"symbol x", {"a", 1}, NOT_A_POINT},
        {"symbol y", {1, "b"}, NOT_A_POINT},
        {"NaN x", {nan, 1}, NOT_FINITE},
        {"NaN y", {1, nan}, NOT_FINITE},
        {"infinite x", {-inf, 1}, NOT_FINITE},
        {"infinite y", {1, inf}, NOT_FINITE},
    };
    const Points before = {{0, 0}, {1, 1}, {2, 0}, {3, 1}};
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        for (size_t held : {0, 1, 3, 4}) {
            SCOPED_TRACE(testing::Message() << held << " points sent");
            t_object *x = make("slopewin", {3});
            t_object *ref = make("slopewin", {3});
            for (size_t i = 0; i < held; i++) {
                points(x, {before[i]});
                points(ref, {before[i]});
            }
            events();
            testhost::send_list(x, b.list);
            EXPECT_EQ(events(), (Lines{E(b.line)}));
            for (const auto &p : Points{{5, 2}, {-2, 7}, {6, 6}}) {
                points(x, {p});
                const Lines got = events();
                points(ref, {p});
                EXPECT_EQ(got, events());
            }
        }
    }
}

// A point that needs memory the host refuses (a new block of the store) is
// dropped with a line and sends nothing; the window goes on as if it had
// never come. Points need a block when the window is new or was cleared,
// and when they fill a block's 256 slots.
TEST_F(Slopewin, AllocationFailureDropsThePoint)
{
    struct Case {
        const char *name;
        double capacity;
        int held;   // points before the one that fails
        bool clear; // cleared after them
    };
    for (const Case &c : {Case{"new", 3, 0, false}, Case{"cleared", 3, 3, true},
                          Case{"second block", 300, 256, false}}) {
        SCOPED_TRACE(c.name);
        t_object *x = make("slopewin", {c.capacity});
        t_object *ref = make("slopewin", {c.capacity});
        for (int i = 0; i < c.held; i++) {
            points(x, {{i, i % 2}});
            points(ref, {{i, i % 2}});
        }
        if (c.clear) {
            testhost::send_bang(x);
            testhost::send_bang(ref);
        }
        events();
        testhost::fail_next_allocations(1);
        testhost::send_list(x, {50, 50});
        EXPECT_EQ(events(), (Lines{E(NO_MEMORY)}));
        testhost::fail_next_allocations(0);
        for (const auto &p : Points{{3, 1}, {4, 4}, {-1, 2}}) {
            points(x, {p});
            const Lines got = events();
            points(ref, {p});
            EXPECT_EQ(got, events());
        }
    }
}

// Feedback: an outlet connected back into the object, as a patch may do.
// Whatever comes back, and however deep (bounded here), the object must
// stay whole: afterwards it holds exactly the points its count says, its
// sums cover them and the destructor frees them (AddressSanitizer checks
// every access and leak on the way).
TEST_F(Slopewin, Feedback)
{
    enum Action { Point, Bang, Size };
    struct Case {
        const char *name;
        const char *outlet;
        Action action;
        int depth;
    };
    const std::vector<Case> cases = {
        {"count -> point", "size", Point, 3},
        {"max -> point", "max", Point, 3},
        {"min -> point", "min", Point, 3},
        {"a -> point", "a", Point, 3},
        {"err -> point", "err", Point, 5},
        {"count -> bang", "size", Bang, 2},
        {"max -> bang", "max", Bang, 1},
        {"b -> bang", "b", Bang, 1},
        {"count -> size", "size", Size, 2},
        {"min -> size", "min", Size, 2},
        {"err -> size", "err", Size, 2},
    };
    const std::vector<std::string> names = {"a", "b", "err", "min", "max",
                                            "size"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = make("slopewin", {4});
        const int outlet =
            (int)(std::find(names.begin(), names.end(), c.outlet) - names.begin());
        int depth = 0, answers = 0;
        testhost::connect(x, outlet, [&, x](t_float v) {
            if (depth >= c.depth)
                return;
            depth++;
            answers++;
            switch (c.action) {
            case Point: testhost::send_list(x, {200 + answers, v}); break;
            case Bang: testhost::send_bang(x); break;
            case Size: testhost::send_message(x, "size", {2 + answers % 4});
                break;
            }
            depth--;
        });
        for (int i = 0; i < 12; i++) {
            testhost::send_list(x, {100 + i, i % 3});
            if (i == 7)
                testhost::send_message(x, "size", {3});
        }
        EXPECT_GT(answers, 0);
        testhost::disconnect_all(x);
        events();

        // A known capacity and four known points replace whatever is held.
        testhost::send_message(x, "size", {4});
        events();
        points(x, {{0, 1}, {1, 3}, {2, 5}});
        events();
        testhost::send_list(x, {3, 7});
        expect_near(sent(), {{"size", 4}, {"max", 3}, {"min", 0}, {"a", 1},
                             {"b", 2}, {"err", 0}}, 1e-6);
        // Shrinking reports the two newest only.
        testhost::send_message(x, "size", {2});
        EXPECT_EQ(events(), (Lines{O("max", 3), O("min", 2)}));
        testhost::send_bang(x);
        EXPECT_EQ(events(), (Lines{O("size", 0)}));
    }
}

// Once a message that came back has changed the window, the outer report
// stops: what the inner one sent is the window as it now is.
TEST_F(Slopewin, FeedbackSupersedesTheOuterReport)
{
    t_object *x = make("slopewin", {3});
    points(x, {{0, 0}, {1, 1}});
    events();
    bool answered = false;
    testhost::connect(x, 4 /* max */, [&, x](t_float) {
        if (answered)
            return;
        answered = true;
        testhost::send_list(x, {2, 0});
    });
    testhost::send_list(x, {5, 5});
    // The window holds (1, 1), (5, 5), (2, 0) when the inner report runs.
    EXPECT_EQ(events(),
              (Lines{O("size", 3), O("max", 5),
                     O("size", 3), O("max", 5), O("min", 1),
                     O("a", -14.0 / 13), O("b", 15.0 / 13),
                     O("err", std::sqrt(32.0 / 39))}));
}

} // namespace
