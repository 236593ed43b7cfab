/*
 * Drives a slopeacc object through a test host and checks exactly what it sends. The object takes
 * x y lists and fits y = a + bx to the points received since the last clear, answering with size,
 * max, min, a, b and err in that order. A first point gives size alone, and while the x values are
 * all equal a line of text replaces a, b and err. Tests make an object, send it messages and read
 * the record with events() or sent(). Reading empties the record, so a bare events() call discards
 * the output of the setup.
 */
#include "helpers.h"

namespace {

class Slopeacc : public HostTest {};

// Expected through P(), while the two refusals below are expected through E(). The text is
// compared whole, so a change of wording in the object must be repeated here.
const char *const CONSTANT = "slopeacc: x is constant - function is undefined";
const char *const NOT_A_POINT = "slopeacc: needs a list of two numbers: x y";
const char *const NOT_FINITE =
    "slopeacc: point ignored: x and y must be finite numbers";

// One point and the complete output it must cause. The object keeps its points between steps, so
// want depends on the steps before it. After (0, 0), (1, 1), (2, 0) the means are x = 1 and y =
// 1/3, and b is 0. The residuals are -1/3, 2/3, -1/3, so err = sqrt((6/9) / 3) = sqrt(2/9): the
// sum of squares is divided by the number of points.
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
    {"plain", {},
     {{0, 0, {O("size", 1)}},
      {1, 1, {O("size", 2), O("max", 1), O("min", 0),
              O("a", 0), O("b", 1), O("err", 0)}},
      {2, 0, {O("size", 3), O("max", 2), O("min", 0),
              O("a", 1.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}},
      {3, 1, {O("size", 4), O("max", 3), O("min", 0),
              O("a", 0.2), O("b", 0.2), O("err", std::sqrt(0.2))}}}},
    // Any argument transposes, "0" and a symbol included.
    {"transposed by 0", {0},
     {{0, 0, {O("size", 1)}},
      {1, 1, {O("size", 2), O("max", 0.5), O("min", -0.5),
              O("a", 0.5), O("b", 1), O("err", 0)}},
      {2, 0, {O("size", 3), O("max", 1), O("min", -1),
              O("a", 1.0 / 3), O("b", 0), O("err", std::sqrt(2.0 / 9))}},
      {3, 1, {O("size", 4), O("max", 1.5), O("min", -1.5),
              O("a", 0.5), O("b", 0.2), O("err", std::sqrt(0.2))}}}},
    {"transposed by a symbol and more", {"t", 7},
     {{0, 0, {O("size", 1)}},
      {1, 1, {O("size", 2), O("max", 0.5), O("min", -0.5),
              O("a", 0.5), O("b", 1), O("err", 0)}}}},
    {"two points on y = 3x - 1", {},
     {{1, 2, {O("size", 1)}},
      {3, 8, {O("size", 2), O("max", 3), O("min", 1),
              O("a", -1), O("b", 3), O("err", 0)}}}},
    {"two points on y = 3x - 1, transposed", {1},
     {{1, 2, {O("size", 1)}},
      {3, 8, {O("size", 2), O("max", 1), O("min", -1),
              O("a", 5), O("b", 3), O("err", 0)}}}},
    {"three points on y = 2x + 1", {},
     {{0, 1, {O("size", 1)}},
      {1, 3, {O("size", 2), O("max", 1), O("min", 0),
              O("a", 1), O("b", 2), O("err", 0)}},
      {2, 5, {O("size", 3), O("max", 2), O("min", 0),
              O("a", 1), O("b", 2), O("err", 0)}}}},
    {"three points on y = 2x + 1, transposed", {1},
     {{0, 1, {O("size", 1)}},
      {1, 3, {O("size", 2), O("max", 0.5), O("min", -0.5),
              O("a", 2), O("b", 2), O("err", 0)}},
      {2, 5, {O("size", 3), O("max", 1), O("min", -1),
              O("a", 3), O("b", 2), O("err", 0)}}}},
    // All x equal: the range, then the line, never a fit.
    {"constant x", {},
     {{4, 1, {O("size", 1)}},
      {4, 2, {O("size", 2), O("max", 4), O("min", 4), P(CONSTANT)}},
      {4, 9, {O("size", 3), O("max", 4), O("min", 4), P(CONSTANT)}}}},
    {"constant x, transposed", {1},
     {{4, 1, {O("size", 1)}},
      {4, 2, {O("size", 2), O("max", 0), O("min", 0), P(CONSTANT)}}}},
    // Each new extreme moves only its own bound.
    {"x-range moves one bound at a time", {},
     {{5, 0, {O("size", 1)}},
      {3, 0, {O("size", 2), O("max", 5), O("min", 3),
              O("a", 0), O("b", 0), O("err", 0)}},
      {9, 0, {O("size", 3), O("max", 9), O("min", 3),
              O("a", 0), O("b", 0), O("err", 0)}},
      {4, 0, {O("size", 4), O("max", 9), O("min", 3),
              O("a", 0), O("b", 0), O("err", 0)}},
      {-1, 0, {O("size", 5), O("max", 9), O("min", -1),
               O("a", 0), O("b", 0), O("err", 0)}}}},
};

TEST_F(Slopeacc, WorkedExamples)
{
    for (const Example &ex : EXAMPLES) {
        SCOPED_TRACE(ex.name);
        t_object *x = make("slopeacc", ex.args);
        // A failed creation must end the test here, because the steps below send to x.
        ASSERT_TRUE(x);
        EXPECT_EQ(events(), Lines{}) << "creation is silent";
        for (const Step &s : ex.steps) {
            SCOPED_TRACE(testing::Message() << "point " << s.x << " " << s.y);
            testhost::send_list(x, {s.x, s.y});
            EXPECT_EQ(events(), s.want);
        }
    }
}

// Pairs for which the residual formula would give up to about 6.6e-10: a line
// through two points fits them exactly, so the residual is set to 0.
const std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>>
    TWO_POINT_PAIRS = {
        {{-22.07, -4.614}, {83.35, -9.508}},
        {{-42.18, -7.138}, {-84.7, -4.877}},
        {{40.22, 3.069}, {-69.42, 8.167}},
        {{62.29, -5.579}, {73.73, -5.081}},
        {{73.01, -5.714}, {-97.2, -0.559}},
};

// Compares with exactly 0, not within a tolerance, since a residual of 1e-10 is what these pairs
// are meant to catch.
TEST_F(Slopeacc, ResidualOfTwoPointsIsZero)
{
    for (const auto &pair : TWO_POINT_PAIRS) {
        t_object *x = make("slopeacc");
        points(x, {pair.first, pair.second});
        const std::vector<Sent> got = sent();
        // One size from the first point plus six values from the second make 7. It also guarantees
        // that back() has an element, and that element is err, the last value sent.
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got.back().outlet, "err");
        EXPECT_EQ(got.back().value, 0) << pair.first.first;
    }
}

// The x values are spaced unevenly so that mean and midpoint differ: a is (0 + 1 + 10) / 3 = 11/3,
// whereas the line at the midpoint 5 would give 5.
TEST_F(Slopeacc, TransposedAIsTheMeanOfY)
{
    t_object *x = make("slopeacc", {1});
    points(x, {{0, 0}, {1, 1}});
    events();
    testhost::send_list(x, {10, 10});
    // The range is centred on its midpoint 5, a is the line at the mean x.
    expect_near(sent(), {{"size", 3}, {"max", 5}, {"min", -5},
                         {"a", 11.0 / 3}, {"b", 1}, {"err", 0}}, 1e-6);
}

TEST_F(Slopeacc, ConstantXThenAFit)
{
    t_object *x = make("slopeacc");
    points(x, {{4, 1}, {4, 2}});
    events();
    // The first distinct x fits all three points.
    testhost::send_list(x, {6, 3});
    // Points that gave no fit still count in the later one. With mean x = 14/3 and mean y = 2, the
    // centred sums are 8/3 for xx, 2 for xy and 2 for yy. So b = 2 / (8/3) = 0.75, a = 2 - 0.75 *
    // 14/3 = -1.5, and the mean square is (2 - 1.5) / 3 = 1/6.
    EXPECT_EQ(events(), (Lines{O("size", 3), O("max", 6), O("min", 4),
                               O("a", -1.5), O("b", 0.75),
                               O("err", std::sqrt(1.0 / 6))}));
}

// Points exactly on a line: the residual is 0 or tiny, never a NaN, even
// when rounding pushes the mean square below zero.
TEST_F(Slopeacc, ManyPointsOnALine)
{
    struct Line {
        double a, b, step;
    };
    // The coefficients and steps are sums of powers of two, so each x and y is exact even as a
    // 32-bit float. Any residual therefore comes from the object's own arithmetic, not from the
    // input.
    for (const Line &l : {Line{-1, 3, 1}, Line{0.25, 0.5, 0.5},
                          Line{1000, -0.125, 0.25}}) {
        SCOPED_TRACE(testing::Message() << "y = " << l.a << " + " << l.b << "x");
        t_object *x = make("slopeacc");
        for (int i = 0; i < 2000; i++) {
            const double px = i * l.step;
            testhost::send_list(x, {px, l.a + l.b * px});
            // Checked after each point, since rounding differs with the count. The first point
            // sends only size and passes through without a check.
            for (const Sent &s : sent()) {
                if (s.outlet == "err") {
                    ASSERT_FALSE(std::isnan(s.value)) << "point " << i;
                    ASSERT_GE(s.value, 0) << "point " << i;
                    ASSERT_LT(s.value, 1e-4) << "point " << i;
                } else if (s.outlet == "a") {
                    // The tolerance grows with the intercept: about 0.002 for a = -1, about 1 for
                    // a = 1000.
                    ASSERT_NEAR(s.value, l.a, 1e-3 * (1 + std::fabs(l.a)));
                } else if (s.outlet == "b") {
                    ASSERT_NEAR(s.value, l.b, 1e-5);
                }
            }
        }
    }
}

TEST_F(Slopeacc, ClearByBangOrClear)
{
    for (bool by_bang : {true, false}) {
        SCOPED_TRACE(by_bang ? "bang" : "clear");
        // Created transposed, so that the points sent after the clear can show that the mode
        // survives it.
        t_object *x = make("slopeacc", {1});
        auto clear = [&] {
            if (by_bang)
                testhost::send_bang(x);
            else
                testhost::send_message(x, "clear");
        };
        clear();
        EXPECT_EQ(events(), Lines{}) << "nothing to clear";
        points(x, {{7, 3}, {9, 4}, {20, 1}});
        events();
        clear();
        EXPECT_EQ(events(), (Lines{O("size", 0)}));
        // The object is already empty, so a second clear is silent; size 0 is reported only when
        // points were dropped.
        clear();
        EXPECT_EQ(events(), Lines{});
        // Starts over: the new points alone, still transposed.
        testhost::send_list(x, {0, 0});
        EXPECT_EQ(events(), (Lines{O("size", 1)}));
        testhost::send_list(x, {1, 1});
        EXPECT_EQ(events(), (Lines{O("size", 2), O("max", 0.5),
                                   O("min", -0.5), O("a", 0.5), O("b", 1),
                                   O("err", 0)}));
    }
}

// A refused message sends nothing but its line and leaves the object as it
// was: the next points give what they give on an untouched object.
TEST_F(Slopeacc, RefusedInputChangesNothing)
{
    struct Bad {
        const char *name;
        Args list;
        const char *line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Bad> bad = {
        {"empty list", {}, NOT_A_POINT},
        {"one number", {5}, NOT_A_POINT},
        {"symbol x", {"a", 1}, NOT_A_POINT},
        {"symbol y", {1, "b"}, NOT_A_POINT},
        {"two symbols", {"a", "b"}, NOT_A_POINT},
        {"NaN x", {nan, 1}, NOT_FINITE},
        {"NaN y", {1, nan}, NOT_FINITE},
        {"infinite x", {inf, 1}, NOT_FINITE},
        {"-infinite y", {1, -inf}, NOT_FINITE},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        // Covers an empty object, one point with no fit yet, and a running fit. No count may
        // exceed the three points in before, which the loop below indexes.
        for (int held : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << held << " points held");
            t_object *x = make("slopeacc");
            // Receives the same valid points as x but not the refused message, so its output is
            // the expected output.
            t_object *ref = make("slopeacc");
            const std::vector<std::pair<double, double>> before = {
                {0, 0}, {1, 1}, {2, 0}};
            for (int i = 0; i < held; i++) {
                points(x, {before[i]});
                points(ref, {before[i]});
            }
            events();
            testhost::send_list(x, b.list);
            EXPECT_EQ(events(), (Lines{E(b.line)}));
            // Two points with different x, so that even an object that held nothing ends with a
            // full fit to compare.
            for (const auto &p : std::vector<std::pair<double, double>>{
                     {3, 1}, {-2, 5}}) {
                points(x, {p});
                // Both objects write to one record, so the output of x must be taken out before
                // ref is sent its point.
                const Lines got = events();
                points(ref, {p});
                EXPECT_EQ(got, events());
            }
        }
    }
}

// The count is exact past 2^24 points, where a 32-bit float stops counting.
// The points (0, 1), (1, 1), ... fit a = 1, b = 0 with no residual only if
// the solve divides by the true count.
TEST_F(Slopeacc, CountsExactlyPast2To24)
{
    // 2^24 + 2, not + 1: above 2^24 a 32-bit float holds only even integers, so 16777218 can be
    // sent and compared exactly. The total is even, and with the final (1, 1) half of the points
    // have x = 0 and half x = 1.
    const long total = 16777216L + 2;
    t_object *x = make("slopeacc");
    t_atom pt[2];
    SETFLOAT(&pt[1], 1);
    // Keeps the output of some 16.8 million points out of the record. Recording must be on again
    // before the last point, the only one whose output is checked.
    testhost::set_recording(false);
    for (long i = 0; i < total - 1; i++) {
        SETFLOAT(&pt[0], (t_float)(i & 1));
        testhost::send_list_atoms(x, 2, pt);
    }
    testhost::set_recording(true);
    testhost::send_list(x, {1, 1});
    EXPECT_EQ(events(), (Lines{O("size", 16777218), O("max", 1), O("min", 0),
                               O("a", 1), O("b", 0), O("err", 0)}));
}

} // namespace
