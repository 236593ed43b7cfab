// The windows with a span ("span T", "-span T", "now X"), for quadwin and
// slopewin: what a window sends step by step, the creation flag, and the
// count and x-range against a plain model of the rule over long streams
// that cross every part of the window (the front, the tree of chunks, the
// newest chunk).
#include "helpers.h"

#include <deque>
#include <map>

namespace {

class Span : public HostTest {};

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

std::string bad_span(const char *cls)
{
    return E(std::string(cls) + ": span must be a positive number, or 0 for off");
}
std::string bad_now(const char *cls)
{
    return E(std::string(cls) + ": now needs one finite number: now X");
}
std::string no_span(const char *cls)
{
    return E(std::string(cls) + ": now needs a span: set one with span T");
}

// A step: a point (selector empty, args x y) or a message, and what it
// sends, the messages of the rightmost outlet among them.
struct Step {
    const char *selector;
    Args args;
    Lines want;
};

struct Example {
    const char *name;
    const char *cls;
    Args create;
    std::vector<Step> steps;
    // 0: every value exact, the messages too; else the values within tol
    // of their size, the messages left out (the parabola's zero
    // coefficients come out as a rounding's worth, either sign).
    double tol = 0;
};

// slopewin's report of a line y = 1 + 2x over [lo, hi].
Lines line_report(double count, double lo, double hi)
{
    return {O("size", count), O("max", hi), O("min", lo), O("a", 1), O("b", 2),
            O("err", 0), "fit 1 2 0"};
}
Step pt(double x, Lines want) { return {"", {x, 1 + 2 * x}, want}; }

const std::vector<Example> EXAMPLES = {
    {"span 2: the points of the last 2", "slopewin", {10},
     {{"span", {2}, {}},
      pt(0, {O("size", 1)}),
      pt(1, line_report(2, 0, 1)),
      pt(2, line_report(3, 0, 2)),
      // 0 lies 3 below 3: it goes; 1 lies exactly 2 below: it stays.
      pt(3, line_report(3, 1, 3)),
      pt(4.5, line_report(2, 3, 4.5))}},
    {"a fit that changes as points go", "slopewin", {10, "-span", 2},
     {{"", {0, 0}, {O("size", 1)}},
      {"", {1, 1}, {O("size", 2), O("max", 1), O("min", 0), O("a", 0),
                    O("b", 1), O("err", 0), "fit 0 1 0"}},
      {"", {2, 2}, {O("size", 3), O("max", 2), O("min", 0), O("a", 0),
                    O("b", 1), O("err", 0), "fit 0 1 0"}},
      {"", {3, 5}, {O("size", 3), O("max", 3), O("min", 1), O("a", -4.0 / 3),
                    O("b", 2), O("err", std::sqrt(2.0 / 9)),
                    "fit " + show_value((t_float)(-4.0 / 3)) + " 2 "
                        + show_value((t_float)std::sqrt(2.0 / 9))}}}},
    {"a span shorter than the spacing holds one point", "slopewin", {10},
     {{"span", {0.5}, {}},
      pt(0, {O("size", 1)}),
      pt(1, {O("size", 1)}),
      pt(2, {O("size", 1)}),
      // Closer than the span again: two points, a fit.
      pt(2.25, line_report(2, 2, 2.25))}},
    {"x going back: only the oldest and newest x count", "slopewin", {10},
     {{"span", {2}, {}},
      pt(1, {O("size", 1)}),
      pt(2, line_report(2, 1, 2)),
      pt(3, line_report(3, 1, 3)),
      // -5 lies below every x held: nothing goes.
      pt(-5, line_report(4, -5, 3)),
      // 1 lies 3 below 4 and goes; 2 lies 2 below and stops the rule,
      // though -5 lies 9 below.
      pt(4, line_report(4, -5, 4))}},
    {"span 0 turns it off", "slopewin", {3, "-span", 1},
     {pt(0, {O("size", 1)}),
      pt(5, {O("size", 1)}),
      {"span", {0}, {}},
      pt(10, line_report(2, 5, 10)),
      pt(20, line_report(3, 5, 20)),
      // The capacity still holds.
      pt(30, line_report(3, 10, 30))}},
    {"a bad span changes nothing", "slopewin", {10, "-span", 2},
     {pt(0, {O("size", 1)}),
      {"span", {-1}, {bad_span("slopewin")}},
      {"span", {NaN}, {bad_span("slopewin")}},
      {"span", {INF}, {bad_span("slopewin")}},
      {"span", {-INF}, {bad_span("slopewin")}},
      pt(1, line_report(2, 0, 1)),
      pt(3, line_report(2, 1, 3))}},
    {"the capacity first, then the span", "slopewin", {3, "-span", 10},
     {pt(0, {O("size", 1)}),
      pt(1, line_report(2, 0, 1)),
      pt(2, line_report(3, 0, 2)),
      pt(3, line_report(3, 1, 3)),
      // The capacity drops 1, the span 2 and 3.
      pt(13.5, {O("size", 1)})}},
    {"clear keeps the span", "slopewin", {10, "-span", 2},
     {pt(0, {O("size", 1)}),
      pt(1, line_report(2, 0, 1)),
      {"clear", {}, {O("size", 0)}},
      pt(10, {O("size", 1)}),
      pt(13, {O("size", 1)}),
      {"bang", {}, {O("size", 0)}},
      pt(20, {O("size", 1)}),
      pt(21, line_report(2, 20, 21)),
      pt(30, {O("size", 1)})}},
    {"now: points older than X - T go, and the report follows", "slopewin",
     {10, "-span", 2.5},
     {pt(2, {O("size", 1)}),
      pt(3, line_report(2, 2, 3)),
      pt(4, line_report(3, 2, 4)),
      pt(4.5, line_report(4, 2, 4.5)),
      // 2 and 3 lie more than 2.5 below 6; 4 lies 2 below.
      {"now", {6}, line_report(2, 4, 4.5)},
      // None goes: nothing is sent.
      {"now", {6}, {}},
      // 4 lies exactly 2.5 below 6.5: it stays.
      {"now", {6.5}, {}},
      {"now", {6.75}, {O("size", 1)}},
      // x gone back: nothing goes.
      {"now", {-100}, {}},
      {"now", {100}, {O("size", 0)}},
      {"now", {200}, {}},
      pt(7, {O("size", 1)})}},
    {"now with follow evaluates at the newest x held", "slopewin",
     {10, "-span", 2},
     {{"follow", {1}, {}},
      pt(0, {O("size", 1)}),
      pt(1, {O("size", 2), O("max", 1), O("min", 0), O("a", 1), O("b", 2),
             O("err", 0), "fit 1 2 0", "eval 1 3 2"}),
      {"now", {10}, {O("size", 0)}},
      pt(11, {O("size", 1)}),
      pt(12, {O("size", 2), O("max", 12), O("min", 11), O("a", 1), O("b", 2),
              O("err", 0), "fit 1 2 0", "eval 12 25 2"}),
      pt(13, {O("size", 3), O("max", 13), O("min", 11), O("a", 1), O("b", 2),
              O("err", 0), "fit 1 2 0", "eval 13 27 2"}),
      {"now", {14}, {O("size", 2), O("max", 13), O("min", 12), O("a", 1),
                       O("b", 2), O("err", 0), "fit 1 2 0", "eval 13 27 2"}}}},
    {"now refused", "slopewin", {10},
     {pt(0, {O("size", 1)}),
      {"now", {5}, {no_span("slopewin")}},
      {"span", {1}, {}},
      {"now", {}, {bad_now("slopewin")}},
      {"now", {"soon"}, {bad_now("slopewin")}},
      {"now", {1, 2}, {bad_now("slopewin")}},
      {"now", {NaN}, {bad_now("slopewin")}},
      {"now", {INF}, {bad_now("slopewin")}},
      // The point is still held.
      pt(0.5, line_report(2, 0, 0.5))}},
    {"constant x once the span has let the others go", "slopewin",
     {10, "-span", 1},
     {pt(0, {O("size", 1)}),
      pt(2, {O("size", 1)}),
      pt(2, {O("size", 2), O("max", 2), O("min", 2),
             P("slopewin: x is constant - function is undefined")}),
      {"now", {2.5}, {}},
      pt(1, {O("size", 3), O("max", 2), O("min", 1), O("a", 1), O("b", 2),
             O("err", 0), "fit 1 2 0"})}},
    {"a gap beyond the digits of the wide type is still compared exactly",
     "slopewin", {10, "-span", 1},
     {pt(-1e-30, {O("size", 1)}),
      // 1 - (-1e-30) exceeds 1 by 1e-30: the point goes.
      pt(1, {O("size", 1)}),
      pt(2, line_report(2, 1, 2)),
      {"now", {3}, {O("size", 1)}}}},
    {"a gap far beyond the span's digits", "slopewin", {10, "-span", 1e30},
     {pt(-1e30, {O("size", 1)}),
      // -1e30 lies exactly 1e30 below 0: nothing goes; below 5 it goes.
      {"now", {0}, {}},
      {"now", {5}, {O("size", 0)}},
      pt(-1e30, {O("size", 1)}),
      // 2 - (-1e30) rounds to 1e30 in any wide type, yet exceeds it.
      pt(2, {O("size", 1)})}},
    // quadwin: y = x^2 through the points of the last 2.
    {"quadwin: span 2", "quadwin", {10, "-span", 2},
     {{"", {0, 0}, {O("size", 1)}},
      {"", {1, 1}, {O("size", 2)}},
      {"", {2, 4}, {O("size", 3), O("max", 2), O("min", 0), O("a", 0),
                    O("b", 0), O("c", 1), O("err", 0)}},
      {"", {3, 9}, {O("size", 3), O("max", 3), O("min", 1), O("a", 0),
                    O("b", 0), O("c", 1), O("err", 0)}},
      // Two points are left: no range, no fit.
      {"now", {4}, {O("size", 2)}},
      {"", {4, 16}, {O("size", 3), O("max", 4), O("min", 2), O("a", 0),
                     O("b", 0), O("c", 1), O("err", 0)}},
      {"", {4, 16}, {O("size", 4), O("max", 4), O("min", 2), O("a", 0),
                     O("b", 0), O("c", 1), O("err", 0)}},
      // Three points, two distinct x: the range only.
      {"now", {5}, {O("size", 3), O("max", 4), O("min", 3)}}},
     1e-12},
    {"quadwin: refused span and now", "quadwin", {5},
     {{"now", {1}, {no_span("quadwin")}},
      {"span", {-2}, {bad_span("quadwin")}},
      {"now", {1}, {no_span("quadwin")}},
      {"span", {3}, {}},
      {"now", {NaN}, {bad_now("quadwin")}},
      {"now", {1}, {}}}},
};

TEST_F(Span, WorkedExamples)
{
    for (const Example &ex : EXAMPLES) {
        SCOPED_TRACE(ex.name);
        t_object *x = make(ex.cls, ex.create);
        ASSERT_TRUE(x);
        EXPECT_EQ(events_with_messages(), Lines{});
        for (const Step &s : ex.steps) {
            SCOPED_TRACE(testing::Message()
                         << (*s.selector ? s.selector : "point") << " "
                         << (s.args.empty() ? "" : testing::PrintToString(s.args.size())));
            if (!*s.selector)
                testhost::send_list(x, s.args);
            else if (std::string(s.selector) == "bang")
                testhost::send_bang(x);
            else
                testhost::send_message(x, s.selector, s.args);
            if (ex.tol > 0)
                expect_close_lines(events(), s.want, ex.tol);
            else
                EXPECT_EQ(events_with_messages(), s.want);
        }
    }
}

// The "-span T" flag comes out of the arguments before the capacity and the
// transposition are read.
TEST_F(Span, CreationFlag)
{
    struct Case {
        Args args;
        Lines lines;
        int capacity;
        bool transposed;
        double span; // 0: none
    };
    const std::vector<Case> cases = {
        {{50, "-span", 2}, {}, 50, false, 2},
        {{50, 1, "-span", 2}, {}, 50, true, 2},
        {{"-span", 2, 50}, {}, 50, false, 2},
        {{50, "-span", 2, 1}, {}, 50, true, 2},
        {{"-span", 2}, {"MINIMUM"}, 0, false, 2},
        {{50, "-span", -1}, {"BAD"}, 50, false, 0},
        {{50, "-span", NaN}, {"BAD"}, 50, false, 0},
        {{50, "-span", 2, "-span", 0}, {}, 50, false, 0},
        {{50, "-span", 2, "-span", -3}, {"BAD"}, 50, false, 2},
        // Not followed by a number: an argument as before, so transposed.
        {{50, "-span"}, {}, 50, true, 0},
        {{50, "-span", "x"}, {}, 50, true, 0},
    };
    for (const char *cls : {"slopewin", "quadwin"}) {
        const int minimum = std::string(cls) == "quadwin" ? 3 : 2;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << cls << " " << testing::PrintToString(c.lines)
                         << " case " << (&c - cases.data()));
            t_object *x = make(cls, c.args);
            ASSERT_TRUE(x);
            Lines want;
            for (const std::string &l : c.lines)
                want.push_back(l == "BAD" ? bad_span(cls)
                               : P(std::string(cls) + ": buffer size set to minimum = "
                                   + std::to_string(minimum)));
            EXPECT_EQ(events(), want);
            const int capacity = c.capacity ? c.capacity : minimum;
            // Points 0, 1, 2, ... at steps of 1: a span of 2 holds three.
            const int n = capacity + 2;
            std::vector<t_float> counts, first_range;
            for (int i = 0; i < n; i++) {
                testhost::send_list(x, {i, 0});
                for (const Sent &s : sent()) {
                    if (s.outlet == "size")
                        counts.push_back(s.value);
                    else if (i == minimum - 1 && (s.outlet == "max" || s.outlet == "min"))
                        first_range.push_back(s.value);
                }
            }
            std::vector<t_float> want_counts;
            for (int i = 1; i <= n; i++) {
                int held = std::min(i, capacity);
                if (c.span > 0)
                    held = std::min(held, (int)c.span + 1);
                want_counts.push_back((t_float)held);
            }
            EXPECT_EQ(counts, want_counts);
            const t_float half = (t_float)(minimum - 1) / 2;
            const std::vector<t_float> range =
                c.transposed ? std::vector<t_float>{half, -half}
                             : std::vector<t_float>{(t_float)(minimum - 1), 0};
            EXPECT_EQ(first_range, range);
        }
    }
}

// A plain model of the rule: the points held, the oldest leaving while it
// lies more than T below the newest x.
struct Model {
    std::deque<float> xs;
    size_t capacity;
    float span;
    size_t drop_below(float newest)
    {
        size_t gone = 0;
        while (!xs.empty() && (long double)newest - xs.front() > span) {
            xs.pop_front();
            gone++;
        }
        return gone;
    }
    float lo() const { return *std::min_element(xs.begin(), xs.end()); }
    float hi() const { return *std::max_element(xs.begin(), xs.end()); }
};

// Long streams through large windows: every count and x-range a point or a
// "now" sends against the model. The jumps let a few points go, a chunk's
// worth, most of the window or all of it, so that the search finds the
// first point kept in every part of the window; now and then a new
// capacity moves the tree.
TEST_F(Span, LongStreamsMatchTheModel)
{
    struct Case {
        const char *name;
        int capacity;
        float span;
        int steps;
    };
    const std::vector<Case> cases = {
        {"capacity 5000, span 3000", 5000, 3000, 30000},
        {"capacity 700, span 400", 700, 400, 20000},
        {"capacity 200 (no tree), span 150", 200, 150, 10000},
        {"capacity 5000, span 0.75", 5000, 0.75f, 8000},
    };
    for (const char *cls : {"slopewin", "quadwin"}) {
        const size_t minimum = std::string(cls) == "quadwin" ? 3 : 2;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << cls << " " << c.name);
            t_object *x = make(cls, {c.capacity});
            testhost::send_message(x, "span", {c.span});
            Model m{{}, (size_t)c.capacity, c.span};
            uint32_t r = 12345;
            auto rnd = [&r](uint32_t n) {
                r = r * 1664525u + 1013904223u;
                return (r >> 8) % n;
            };
            float t = 0;
            for (int i = 0; i < c.steps; i++) {
                const uint32_t what = rnd(1000);
                bool now = false;
                if (what == 999) {
                    // A new capacity: the tree moves to one of another size.
                    m.capacity = (size_t)c.capacity / 2 + rnd((uint32_t)c.capacity * 2);
                    testhost::send_message(x, "size", {(double)m.capacity});
                    while (m.xs.size() > m.capacity)
                        m.xs.pop_front();
                    continue;
                }
                if (what < 5)
                    t += c.span * (float)rnd(100) / 50; // a pause
                else if (what < 8)
                    t -= c.span * (float)rnd(100) / 100; // x goes back
                else if (what < 20)
                    now = true;
                else
                    t += (float)(1 + rnd(7)) * 0.125f;
                const float at = now ? t + c.span * (float)rnd(100) / 200 : t;
                testhost::clear_events();
                size_t gone;
                if (now) {
                    testhost::send_message(x, "now", {at});
                    gone = m.drop_below(at);
                } else {
                    testhost::send_list(x, {at, (double)rnd(10)});
                    m.xs.push_back(at);
                    if (m.xs.size() > m.capacity)
                        m.xs.pop_front();
                    m.drop_below(at);
                    gone = 1;
                }
                std::map<std::string, double> got;
                int values = 0;
                for (const Sent &s : sent()) {
                    got[s.outlet] = s.value;
                    values++;
                }
                if (now && gone == 0) {
                    ASSERT_EQ(values, 0) << "step " << i;
                    continue;
                }
                ASSERT_EQ(got["size"], (double)m.xs.size()) << "step " << i;
                if (m.xs.size() >= minimum) {
                    ASSERT_EQ(got["max"], m.hi()) << "step " << i;
                    ASSERT_EQ(got["min"], m.lo()) << "step " << i;
                }
            }
        }
    }
}

// Right after a new capacity has moved the tree to one of another size,
// the chunk the points after the front begin in is not in it: the search
// reads that chunk's points itself.
TEST_F(Span, SearchRightAfterTheTreeMoved)
{
    struct Case {
        int pushed, keep_from, grow_to;
    };
    // Points at x = 0, 1, 2, ... into a capacity of 1000 (from 1000 points
    // on a front of chunk 0's points is made); now lets the points below
    // keep_from go.
    const std::vector<Case> cases = {
        {600, 100, 5000},  {600, 300, 5000},   {1100, 300, 5000},
        {1100, 256, 5000}, {1100, 511, 20000}, {1100, 700, 5000},
        {1100, 1099, 5000}, {1100, 1100, 5000}, {1300, 700, 3000}};
    for (const char *cls : {"slopewin", "quadwin"})
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << cls << " " << c.pushed << " "
                                            << c.keep_from << " " << c.grow_to);
            t_object *x = make(cls, {1000, "-span", 10000});
            for (int i = 0; i < c.pushed; i++)
                testhost::send_list(x, {i, 0});
            testhost::send_message(x, "size", {c.grow_to});
            events();
            testhost::send_message(x, "now", {c.keep_from + 10000});
            const std::vector<Sent> got = sent();
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0].outlet, "size");
            EXPECT_EQ(got[0].value, c.pushed - std::max(c.keep_from, c.pushed - 1000));
            unmake(x);
        }
}

// At the largest capacity the window holds 2^24 points as points come and
// go, by the capacity with a span on or off (a float count cannot hold
// 2^24 + 1 on the way): the first points, at x = -4 to -1, leave one by
// one.
TEST_F(Span, LargestCapacity)
{
    const double cap = 16777216;
    // Each object's way to the count, once with and once without a span.
    for (const auto &[cls, span] : {std::pair<const char *, bool>{"slopewin", true},
                                    std::pair<const char *, bool>{"quadwin", false}}) {
        SCOPED_TRACE(testing::Message() << cls << (span ? ", span" : ""));
        t_object *x = make(cls, {cap});
        if (span)
            testhost::send_message(x, "span", {1e9});
        testhost::set_recording(false);
        for (double i = 0; i < cap; i++)
            testhost::send_list(x, {i < 4 ? i - 4 : std::fmod(i, 4096), 0});
        testhost::set_recording(true);
        std::vector<t_float> counts, lows;
        for (int k = 0; k < 4; k++) {
            testhost::send_list(x, {5, 0});
            for (const Sent &v : sent()) {
                if (v.outlet == "size")
                    counts.push_back(v.value);
                if (v.outlet == "min")
                    lows.push_back(v.value);
            }
        }
        EXPECT_EQ(counts, std::vector<t_float>(4, (t_float)cap));
        EXPECT_EQ(lows, (std::vector<t_float>{-3, -2, -1, 0}));
        unmake(x);
    }
}

// A count that comes back into the inlet as a point: the outer point is
// stored and the span applied to the window as the inner one left it.
TEST_F(Span, FeedbackDuringTheCount)
{
    t_object *x = make("slopewin", {10, "-span", 2});
    points(x, {{0, 0}, {1, 1}, {2, 2}});
    events();
    bool answered = false;
    testhost::connect(x, 5 /* size */, [&, x](t_float) {
        if (answered)
            return;
        answered = true;
        // 0, 1 and 2 lie more than 2 below 10: the inner point holds alone.
        testhost::send_list(x, {10, 0});
    });
    testhost::send_list(x, {3, 7});
    // The outer count was sent for the window it found; then (3, 7) joins
    // (10, 0), which lies above it: nothing goes.
    EXPECT_EQ(events_with_messages(),
              (Lines{O("size", 3), O("size", 1), O("max", 10), O("min", 3),
                     O("a", 10), O("b", -1), O("err", 0), "fit 10 -1 0"}));
    testhost::disconnect_all(x);
    // And the window holds those two.
    testhost::send_list(x, {4, 6});
    EXPECT_EQ(events_with_messages(),
              (Lines{O("size", 3), O("max", 10), O("min", 3), O("a", 10),
                     O("b", -1), O("err", 0), "fit 10 -1 0"}));
}

// A count that "now" sends, answered with a point: the point's report
// supersedes the rest of the one of "now".
TEST_F(Span, FeedbackDuringNow)
{
    for (const char *what : {"point", "clear", "now"}) {
        SCOPED_TRACE(what);
        t_object *x = make("slopewin", {10, "-span", 2});
        points(x, {{0, 1}, {1, 3}, {2, 5}, {3, 7}});
        events();
        bool answered = false;
        testhost::connect(x, 5 /* size */, [&, x](t_float) {
            if (answered)
                return;
            answered = true;
            if (std::string(what) == "point")
                testhost::send_list(x, {4, 9});
            else if (std::string(what) == "clear")
                testhost::send_bang(x);
            else
                testhost::send_message(x, "now", {100});
        });
        testhost::send_message(x, "now", {4});
        const Lines got = events_with_messages();
        testhost::disconnect_all(x);
        if (std::string(what) == "point")
            EXPECT_EQ(got, (Lines{O("size", 2), O("size", 3), O("max", 4),
                                  O("min", 2), O("a", 1), O("b", 2),
                                  O("err", 0), "fit 1 2 0"}));
        else
            EXPECT_EQ(got, (Lines{O("size", 2), O("size", 0)}));
        unmake(x);
    }
}

} // namespace
