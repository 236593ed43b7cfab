// quadwin: the moving window of the parabola fit. What it shares with
// quadacc while no point leaves the window is in test_quadfit.cpp.
#include "helpers.h"

#include <functional>

namespace {

using Points = std::vector<std::pair<double, double>>;

const std::string MINIMUM = "quadwin: buffer size set to minimum = 3";
const std::string MAXIMUM = "quadwin: buffer size lowered to maximum = 16777216";
const std::string CONSTANT = "quadwin: x is constant - function is undefined";

// A window that dropped points must report what a fresh window holding the
// same points reports, up to the rounding its history leaves in the sums.
constexpr double TOL = 1e-5;

Points integer_points(int n)
{
    Points pts;
    for (int i = 0; i < n; i++)
        pts.push_back({i, (i * 7) % 11 - 3});
    return pts;
}

class Quadwin : public HostTest {
protected:
    // The events of the last of `pts` sent to a new [quadwin capacity].
    Lines fresh_report(int capacity, const Points &pts)
    {
        t_object *f = make("quadwin", {capacity});
        events();
        Lines last;
        for (const auto &p : pts) {
            testhost::send_list(f, {p.first, p.second});
            last = events();
        }
        unmake(f);
        return last;
    }
    // The counts the points send.
    static std::vector<t_float> counts(t_object *x, const Points &pts)
    {
        std::vector<t_float> out;
        for (const auto &p : pts) {
            testhost::send_list(x, {p.first, p.second});
            for (const Sent &s : sent())
                if (s.outlet == "size")
                    out.push_back(s.value);
        }
        return out;
    }
    static std::vector<t_float> rising(int from, int to, int then_times)
    {
        std::vector<t_float> out;
        for (int i = from; i <= to; i++)
            out.push_back((t_float)i);
        for (int i = 0; i < then_times; i++)
            out.push_back((t_float)to);
        return out;
    }
};

// The capacity from the first argument, the transposition from the presence
// of a second; the line for a capacity below 3 (no argument, a symbol, a
// NaN) or above 2^24; a fraction dropped.
TEST_F(Quadwin, CreationArguments)
{
    struct Case {
        Args args;
        Lines lines;
        int capacity; // 0: too large to fill here
        bool transposed;
    };
    const Case cases[] = {
        {{}, {P(MINIMUM)}, 3, false},
        {{10}, {}, 10, false},
        {{2}, {P(MINIMUM)}, 3, false},
        {{3}, {}, 3, false},
        {{10, 0}, {}, 10, true},
        {{"t"}, {P(MINIMUM)}, 3, false},
        {{"t", "t"}, {P(MINIMUM)}, 3, true},
        {{-4, 1, 2}, {P(MINIMUM)}, 3, true},
        {{3.7}, {}, 3, false},
        {{5.99}, {}, 5, false},
        {{NAN}, {P(MINIMUM)}, 3, false},
        {{2e7}, {E(MAXIMUM)}, 0, false},
        {{INFINITY, 1}, {E(MAXIMUM)}, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "capacity " << c.capacity << " lines "
                     << c.lines.size() << (c.transposed ? " transposed" : ""));
        t_object *x = make("quadwin", c.args);
        ASSERT_TRUE(x);
        EXPECT_EQ(testhost::outlet_count(x), 8);
        EXPECT_EQ(testhost::extra_inlet_count(x), 1);
        EXPECT_EQ(events(), c.lines);
        const int n = c.capacity ? c.capacity + 2 : 40;
        points(x, {{0, 1}, {1, 2}});
        events();
        testhost::send_list(x, {2, 5});
        const Lines third = events();
        ASSERT_EQ(third.size(), 7u);
        EXPECT_EQ(third[1], c.transposed ? O("max", 1) : O("max", 2));
        EXPECT_EQ(third[2], c.transposed ? O("min", -1) : O("min", 0));
        std::vector<t_float> want =
            c.capacity ? rising(4, c.capacity, 2) : rising(4, n, 0);
        EXPECT_EQ(counts(x, Points(want.size(), {3, 3})), want);
    }
}

// Capacity 3 and (0, 1), (1, 2), (2, 5), (3, 11): the fourth point drops
// the first; the parabola through (1, 2), (2, 5), (3, 11) is
// 2 - 1.5x + 1.5x^2, and about x = 2 it is 5 + 4.5(x-2) + 1.5(x-2)^2.
TEST_F(Quadwin, WorkedExample)
{
    struct Case {
        Args args;
        std::vector<Lines> want;
    };
    const Case cases[] = {
        {{3},
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 2), O("min", 0), O("a", 1), O("b", -0.0),
           O("c", 1), O("err", 0)},
          {O("size", 3), O("max", 3), O("min", 1), O("a", 2), O("b", -1.5),
           O("c", 1.5), O("err", 0)}}},
        {{3, 1},
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 1), O("min", -1), O("a", 2), O("b", 2),
           O("c", 1), O("err", 0)},
          {O("size", 3), O("max", 1), O("min", -1), O("a", 5), O("b", 4.5),
           O("c", 1.5), O("err", 0)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size() == 2 ? "transposed" : "plain");
        t_object *x = make("quadwin", c.args);
        events();
        EXPECT_EQ(each_point(x, {{0, 1}, {1, 2}, {2, 5}, {3, 11}}), c.want);
    }
}

// Once full, every point drops the oldest: the count stays at the capacity
// and the report is that of a fresh window holding the newest points.
TEST_F(Quadwin, EvictionKeepsTheNewestPoints)
{
    for (int capacity : {3, 5}) {
        SCOPED_TRACE(capacity);
        const Points pts = integer_points(capacity + 9);
        t_object *x = make("quadwin", {capacity});
        events();
        for (size_t i = 0; i < pts.size(); i++) {
            testhost::send_list(x, {pts[i].first, pts[i].second});
            const Lines got = events();
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0], O("size", std::min<size_t>(i + 1, capacity)));
            if ((int)i >= capacity) {
                Points held(pts.begin() + (i + 1 - capacity),
                            pts.begin() + i + 1);
                SCOPED_TRACE(testing::Message() << "point " << i);
                expect_close_lines(got, fresh_report(capacity, held), TOL);
            }
        }
    }
}

// The range is always max first; transposed, it is plus and minus the
// half-width.
TEST_F(Quadwin, RangeAfterThreePoints)
{
    for (bool tr : {false, true}) {
        t_object *x = make("quadwin", tr ? Args{3, 1} : Args{3});
        events();
        std::vector<Lines> got = each_point(x, {{2, 0}, {9, 1}, {5, 7}});
        ASSERT_EQ(got[2].size(), 7u);
        EXPECT_EQ(got[2][1], tr ? O("max", 3.5) : O("max", 9));
        EXPECT_EQ(got[2][2], tr ? O("min", -3.5) : O("min", 2));
    }
}

// "size" and a float at the right inlet, with ten points (x = 0..9) held at
// capacity 10: below the count the oldest points leave and only the new
// range goes out (max, then min); otherwise nothing is sent. Then the next
// point reports the window of the newest points, and the counts rise to the
// new capacity.
TEST_F(Quadwin, Resize)
{
    struct Case {
        const char *what;
        bool has_arg;
        double arg;
        Lines lines;
        int capacity; // 0: too large to fill here
    };
    const Case cases[] = {
        {"below", true, 4, {O("max", 9), O("min", 6)}, 4},
        {"equal", true, 10, {}, 10},
        {"above", true, 20, {}, 20},
        {"minimum", true, 3, {O("max", 9), O("min", 7)}, 3},
        {"below the minimum", true, 1, {P(MINIMUM), O("max", 9), O("min", 7)}, 3},
        {"no argument", false, 0, {P(MINIMUM), O("max", 9), O("min", 7)}, 3},
        {"negative", true, -5, {P(MINIMUM), O("max", 9), O("min", 7)}, 3},
        {"NaN", true, NAN, {P(MINIMUM), O("max", 9), O("min", 7)}, 3},
        {"fraction", true, 3.7, {O("max", 9), O("min", 7)}, 3},
        {"fraction below the count", true, 9.5, {O("max", 9), O("min", 1)}, 9},
        {"too large", true, 2e7, {E(MAXIMUM)}, 0},
    };
    const Points pts = integer_points(40);
    for (const Case &c : cases) {
        for (bool right_inlet : {false, true}) {
            if (right_inlet && !c.has_arg)
                continue;
            SCOPED_TRACE(testing::Message()
                         << c.what << (right_inlet ? ", right inlet" : ", size"));
            t_object *x = make("quadwin", {10});
            points(x, Points(pts.begin(), pts.begin() + 10));
            events();
            if (right_inlet)
                testhost::inlet_float(x, 1, (t_float)c.arg);
            else if (c.has_arg)
                testhost::send_message(x, "size", {c.arg});
            else
                testhost::send_message(x, "size");
            EXPECT_EQ(events(), c.lines);

            testhost::send_list(x, {pts[10].first, pts[10].second});
            const Lines got = events();
            const int cap = c.capacity ? c.capacity : 1 << 24;
            const int held = std::min(cap, 11);
            const Points newest(pts.begin() + (11 - held), pts.begin() + 11);
            expect_close_lines(got, fresh_report(std::min(cap, 100), newest),
                               TOL);
            std::vector<t_float> want;
            for (int k = 1; k <= 40 - 11; k++)
                want.push_back((t_float)std::min(held + k, cap));
            EXPECT_EQ(counts(x, Points(pts.begin() + 11, pts.end())), want);
            unmake(x);
        }
    }
}

// One x value in the window: the line on every point; two: nothing after
// the range; three again: the fit resumes, as a fresh window would report.
TEST_F(Quadwin, DistinctXValuesInTheWindow)
{
    struct Case {
        Args args;
        Points pts;
        std::vector<Lines> want; // empty batch: check against a fresh window
    };
    const Case cases[] = {
        {{3},
         {{5, 1}, {5, 2}, {5, 3}, {5, 4}, {6, 1}, {7, 0}},
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 5), O("min", 5), P(CONSTANT)},
          {O("size", 3), O("max", 5), O("min", 5), P(CONSTANT)},
          {O("size", 3), O("max", 6), O("min", 5)},
          {}}},
        {{3, 1},
         {{5, 1}, {5, 2}, {5, 3}, {6, 1}},
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 0), O("min", 0), P(CONSTANT)},
          {O("size", 3), O("max", 0.5), O("min", -0.5)}}},
        // the third x value leaves the window
        {{3},
         {{0, 0}, {1, 1}, {2, 4}, {1, 2}, {2, 5}, {3, 9}},
         {{O("size", 1)},
          {O("size", 2)},
          {},
          {O("size", 3), O("max", 2), O("min", 1)},
          {O("size", 3), O("max", 2), O("min", 1)},
          {}}},
        // x values whose sums round: the determinant is tiny, not 0
        {{3},
         {{0.1, 1}, {0.3, 2}, {0.1, 3}, {0.3, 4}, {0.1, 5}},
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 0.3), O("min", 0.1)},
          {O("size", 3), O("max", 0.3), O("min", 0.1)},
          {O("size", 3), O("max", 0.3), O("min", 0.1)}}},
        {{4},
         {{0.1, 1}, {0.3, 2}, {0.1, 3}, {0.3, 4}, {0.1, 5}},
         {{O("size", 1)},
          {O("size", 2)},
          {O("size", 3), O("max", 0.3), O("min", 0.1)},
          {O("size", 4), O("max", 0.3), O("min", 0.1)},
          {O("size", 4), O("max", 0.3), O("min", 0.1)}}},
    };
    for (const Case &c : cases) {
        t_object *x = make("quadwin", c.args);
        events();
        const std::vector<Lines> got = each_point(x, c.pts);
        const int capacity = (int)c.args[0].f;
        for (size_t i = 0; i < c.want.size(); i++) {
            SCOPED_TRACE(testing::Message() << "point " << i);
            if (!c.want[i].empty()) {
                EXPECT_EQ(got[i], c.want[i]);
                continue;
            }
            const size_t first = i + 1 >= (size_t)capacity ? i + 1 - capacity : 0;
            expect_close_lines(got[i],
                               fresh_report(capacity,
                                            Points(c.pts.begin() + first,
                                                   c.pts.begin() + i + 1)),
                               TOL);
            EXPECT_EQ(got[i].size(), 7u);
        }
    }
}

// A bang keeps capacity and mode: the counts rise to the same capacity
// again, the range is transposed as before, and the new list starts afresh.
TEST_F(Quadwin, BangKeepsCapacityAndMode)
{
    t_object *x = make("quadwin", {4, 1});
    points(x, integer_points(9));
    events();
    testhost::send_bang(x);
    EXPECT_EQ(events(), (Lines{O("size", 0)}));
    const std::vector<Lines> got =
        each_point(x, {{10, 0}, {20, 1}, {14, 2}, {12, 3}, {30, 4}});
    EXPECT_EQ(got[0], (Lines{O("size", 1)}));
    EXPECT_EQ(got[1], (Lines{O("size", 2)}));
    EXPECT_EQ(got[2].at(1), O("max", 5));
    EXPECT_EQ(got[2].at(2), O("min", -5));
    EXPECT_EQ(got[3].at(0), O("size", 4));
    EXPECT_EQ(got[4].at(0), O("size", 4));
    EXPECT_EQ(got[4].at(1), O("max", 9));
    EXPECT_EQ(got[4].at(2), O("min", -9));
}

// A node that cannot be allocated: one line, nothing sent, the point is
// dropped and the points after it give what they give without it.
TEST_F(Quadwin, AllocationFailureDropsThePoint)
{
    // A window of 4 needs memory for its first point and for the first one
    // past the store's first block of 256; after that it reuses the block
    // its oldest points left.
    const Points pts = integer_points(600);
    t_object *ref = make("quadwin", {4});
    events();
    const std::vector<Lines> want = each_point(ref, pts);
    for (size_t at : {0, 256}) {
        SCOPED_TRACE(testing::Message() << "failing before point " << at);
        t_object *x = make("quadwin", {4});
        std::vector<Lines> got;
        for (size_t i = 0; i < pts.size(); i++) {
            if (i == at) {
                testhost::fail_next_allocations(1);
                testhost::send_list(x, {123, 456});
                EXPECT_EQ(events(),
                          (Lines{E("quadwin: out of memory - point dropped")}));
                testhost::fail_next_allocations(0);
            }
            testhost::send_list(x, {pts[i].first, pts[i].second});
            got.push_back(events());
        }
        EXPECT_EQ(got, want);
        unmake(x);
    }
}

// A message that comes back through a connection while the object reports
// and changes it ends the outer report: what the inner message reported is
// what holds.
TEST_F(Quadwin, FeedbackThatChangesTheObjectEndsTheOuterReport)
{
    struct Case {
        const char *what;
        int outlet;
        std::function<void(t_object *)> answer;
        std::vector<std::string> outlets; // what the point sends, in order
    };
    const Case cases[] = {
        {"max to bang", 5, [](t_object *x) { testhost::send_bang(x); },
         {"size", "max", "size"}},
        {"min to size 3", 4,
         [](t_object *x) { testhost::send_message(x, "size", {3}); },
         {"size", "max", "min", "max", "min"}},
        {"a to a point", 0,
         [](t_object *x) { testhost::send_list(x, {50, 1}); },
         {"size", "max", "min", "a", "size", "max", "min", "a", "b", "c", "err"}},
        // the count goes out before the point is stored: the point then
        // enters the smaller window and reports it in full
        {"size to the right inlet", 6,
         [](t_object *x) { testhost::inlet_float(x, 1, 3); },
         {"size", "max", "min", "max", "min", "a", "b", "c", "err"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *x = make("quadwin", {5});
        points(x, integer_points(5));
        events();
        bool answered = false;
        testhost::connect(x, c.outlet, [&](t_float) {
            if (!answered) {
                answered = true;
                c.answer(x);
            }
        });
        testhost::send_list(x, {-7, 2});
        std::vector<std::string> names;
        for (const Sent &s : sent())
            names.push_back(s.outlet);
        EXPECT_EQ(names, c.outlets);
        testhost::disconnect_all(x);
    }
}

// Every outlet connected back to the object, answering with a point, a bang
// or a new capacity (as "size" or at the right inlet), nested a few levels
// deep, while points, resizes and bangs arrive. Afterwards the window must
// still hold exactly its count of points with the sums in step: cut to three
// and fed three new points, it reports what a fresh window reports.
TEST_F(Quadwin, FeedbackKeepsTheWindowConsistent)
{
    enum Answer { Point, Bang, Size, RightInlet, Mixed };
    const char *answer_names[] = {"point", "bang", "size", "right inlet",
                                  "mixed"};
    const char *outlet_names[] = {"a", "b", "c", "err", "min", "max", "size"};
    for (int outlet = 0; outlet < 7; outlet++) {
        for (Answer answer : {Point, Bang, Size, RightInlet, Mixed}) {
            SCOPED_TRACE(testing::Message() << outlet_names[outlet] << " to "
                                            << answer_names[answer]);
            t_object *x = make("quadwin", {6});
            int depth = 0, answers = 0;
            testhost::connect(x, outlet, [&](t_float) {
                if (depth >= 3 || answers >= 60)
                    return;
                depth++;
                answers++;
                const Answer a = answer == Mixed ? (Answer)(answers % 4) : answer;
                switch (a) {
                case Point:
                    testhost::send_list(x, {answers % 5, answers % 3});
                    break;
                case Bang:
                    if (answers % 3 == 0)
                        testhost::send_bang(x);
                    else
                        testhost::send_list(x, {answers % 4, 1});
                    break;
                case Size:
                    testhost::send_message(x, "size", {3 + answers % 5});
                    break;
                default:
                    testhost::inlet_float(x, 1, (t_float)(3 + answers % 4));
                    break;
                }
                depth--;
            });
            const Points pts = integer_points(30);
            for (size_t i = 0; i < pts.size(); i++) {
                testhost::send_list(x, {pts[i].first, pts[i].second});
                if (i == 9)
                    testhost::send_message(x, "size", {4});
                if (i == 14)
                    testhost::send_bang(x);
                if (i == 20)
                    testhost::inlet_float(x, 1, 8);
            }
            testhost::disconnect_all(x);
            testhost::send_message(x, "size", {3});
            events();
            const Points fresh = {{1000, 1}, {1001, 5}, {1003, 2}};
            Lines last;
            for (const auto &p : fresh) {
                testhost::send_list(x, {p.first, p.second});
                last = events();
            }
            expect_close_lines(last, fresh_report(3, fresh), TOL);
            unmake(x);
        }
    }
}

} // namespace
