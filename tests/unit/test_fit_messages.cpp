// The fit objects' rightmost outlet: "fit" after every fit, "eval", "vertex"
// and "stats" on demand, "follow" for an eval after every fit. Values are
// checked against the least-squares fit computed apart (two passes about
// the mean of x, in long double), also for x far from 0.
#include "helpers.h"

#include <cstring>
#include <sstream>

namespace {

class FitMessages : public HostTest {};

struct Point {
    float x, y;
};

// The fit of the points, each of weight 1.
WFit exact_fit(const std::vector<Point> &pts, bool quad)
{
    std::vector<WPoint> weighted;
    for (const Point &p : pts)
        weighted.push_back({p.x, p.y, 1});
    return weighted_fit(weighted, quad);
}

// The numbers of a message "sel v1 v2 ...".
std::vector<double> numbers(const std::string &msg, const char *sel)
{
    std::istringstream in(msg);
    std::string s;
    in >> s;
    EXPECT_EQ(s, sel) << msg;
    std::vector<double> out;
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// One stream of points per case: near x0, spaced dx, y a parabola (or a
// line) with noise.
std::vector<Point> stream(double x0, double dx, int n, bool quad)
{
    std::vector<Point> pts;
    for (int i = 0; i < n; i++) {
        const float x = (float)(x0 + dx * i);
        const double u = (double)x - x0;
        const double y = 3 - 0.2 * u + (quad ? 0.0004 * u * u : 0)
                         + 0.05 * std::sin(i * 1.7);
        pts.push_back({x, (float)y});
    }
    return pts;
}

// A point's report is the existing outlets, then "fit" with the same
// values, then with follow on "eval" at the point's x.
TEST_F(FitMessages, FitThenEvalAfterTheExistingOutlets)
{
    for (const char *cls : {"quadwin", "quadacc", "slopewin", "slopeacc"}) {
        SCOPED_TRACE(cls);
        const bool quad = cls[0] == 'q';
        const bool window = std::strstr(cls, "win") != nullptr;
        t_object *x = make(cls, window ? Args{10} : Args{});
        testhost::send_message(x, "follow", {1});
        for (int i = 0; i < 4; i++)
            testhost::send_list(x, {i, i * i + 1});
        events_with_messages();
        testhost::send_list(x, {4, 17});
        const Lines got = events_with_messages();
        const size_t k = got.size();
        ASSERT_GE(k, 3u);
        // The line ending the existing report, then the two messages.
        EXPECT_EQ(got[k - 3].rfind("err ", 0), 0u) << got[k - 3];
        std::vector<double> vals;
        for (const std::string &l : got)
            if (l.rfind("a ", 0) == 0 || l.rfind("b ", 0) == 0
                || l.rfind("c ", 0) == 0 || l.rfind("err ", 0) == 0)
                vals.push_back(std::stod(l.substr(l.find(' ') + 1)));
        EXPECT_EQ(numbers(got[k - 2], "fit"), vals);
        const auto ev = numbers(got[k - 1], "eval");
        ASSERT_EQ(ev.size(), quad ? 4u : 3u);
        EXPECT_EQ(ev[0], 4);
        // y = x^2 + 1 exactly: the parabola's value, slope and curvature.
        if (quad) {
            EXPECT_NEAR(ev[1], 17, 1e-5);
            EXPECT_NEAR(ev[2], 8, 1e-5);
            EXPECT_NEAR(ev[3], 2, 1e-5);
        }
        testhost::send_message(x, "follow", {0});
        testhost::send_list(x, {5, 26});
        const Lines off = events_with_messages();
        EXPECT_EQ(off.back().rfind("fit ", 0), 0u) << off.back();
    }
}

// A point fed back from the last float outlet changes the object before
// the outer report's "fit" message: only the inner report's goes out, with
// the inner report's values.
TEST_F(FitMessages, FeedbackBeforeTheFitMessageLeavesTheInnerOneOnly)
{
    for (const char *cls : {"quadwin", "quadacc", "slopewin", "slopeacc"}) {
        SCOPED_TRACE(cls);
        const bool quad = cls[0] == 'q';
        const bool window = std::strstr(cls, "win") != nullptr;
        t_object *x = make(cls, window ? Args{10} : Args{});
        for (int i = 0; i < 5; i++)
            testhost::send_list(x, {i, i * i + 1});
        events_with_messages();
        bool answered = false;
        testhost::connect(x, quad ? 3 : 2, [&](t_float) {
            if (!answered) {
                answered = true;
                testhost::send_list(x, {9, 3});
            }
        });
        testhost::send_list(x, {5, 20});
        const Lines got = events_with_messages();
        std::vector<double> last; // a, b, (c,) err of the last report
        int fits = 0;
        std::vector<double> fit;
        for (const std::string &l : got) {
            if (l.rfind("a ", 0) == 0)
                last.clear();
            if (l.rfind("a ", 0) == 0 || l.rfind("b ", 0) == 0
                || l.rfind("c ", 0) == 0 || l.rfind("err ", 0) == 0)
                last.push_back(std::stod(l.substr(l.find(' ') + 1)));
            if (l.rfind("fit ", 0) == 0) {
                fits++;
                fit = numbers(l, "fit");
            }
        }
        EXPECT_EQ(fits, 1);
        EXPECT_EQ(fit, last);
        EXPECT_EQ(got.back().rfind("fit ", 0), 0u) << got.back();
        testhost::disconnect_all(x);
        unmake(x);
    }
}

// eval, vertex and stats against the exact fit, for x near 0 and far from
// it, plain and transposed: every value within 1e-6 of its scale.
TEST_F(FitMessages, ValuesMatchTheExactFit)
{
    struct Case {
        const char *cls;
        bool transposed;
        double x0, dx;
    };
    const Case cases[] = {
        {"quadwin", false, 0, 0.5},     {"quadwin", true, 1e5, 1},
        {"quadwin", false, 1e6, 1},     {"quadwin", true, 1e7, 2},
        {"quadacc", false, 1e7, 1},     {"quadacc", true, -3e5, 0.25},
        {"slopewin", false, 1e7, 1},    {"slopewin", true, 1e6, 1},
        {"slopeacc", false, 1e5, 0.125}, {"slopeacc", true, 1e7, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << (c.transposed ? " t " : " ")
                                        << c.x0);
        const bool quad = c.cls[0] == 'q';
        const bool window = std::strstr(c.cls, "win") != nullptr;
        Args args;
        if (window)
            args.push_back(40);
        if (c.transposed)
            args.push_back(1);
        t_object *x = make(c.cls, args);
        const std::vector<Point> all = stream(c.x0, c.dx, 100, quad);
        for (const Point &p : all)
            testhost::send_list(x, {(double)p.x, (double)p.y});
        events_with_messages();
        const std::vector<Point> held(window ? all.end() - 40 : all.begin(), all.end());
        const WFit e = exact_fit(held, quad);
        const long double yscale = std::sqrt(e.syy / e.W) + std::fabs(e.A);
        const long double span = e.hi - e.lo;

        for (double at : {(double)e.lo, (double)(e.lo + e.hi) / 2, (double)e.hi}) {
            const float X = (float)at;
            testhost::send_message(x, "eval", {(double)X});
            const Lines m = messages();
            ASSERT_EQ(m.size(), 1u);
            const auto v = numbers(m[0], "eval");
            ASSERT_EQ(v.size(), quad ? 4u : 3u);
            EXPECT_EQ((float)v[0], X);
            EXPECT_LE(std::fabs(v[1] - value(e, X)) / yscale, 1e-6);
            EXPECT_LE(std::fabs(v[2] - slope(e, X)) * span / yscale, 1e-6);
            if (quad) {
                EXPECT_LE(std::fabs(v[3] - 2 * e.C) * span * span / yscale, 1e-6);
            }
        }
        // Without a number: at the newest x.
        testhost::send_message(x, "eval");
        const auto newest = numbers(messages().at(0), "eval");
        EXPECT_EQ((float)newest[0], all.back().x);

        if (quad) {
            testhost::send_message(x, "vertex");
            const auto v = numbers(messages().at(0), "vertex");
            const long double xv = e.m - e.B / (2 * e.C);
            // Sent as a 32-bit float: far from 0 its own rounding is the
            // larger part.
            EXPECT_LE(std::fabs(v[0] - xv), 1e-6 * span + std::fabs(xv) * 0x1p-24)
                << "xv " << v[0] << " want " << (double)xv;
            EXPECT_LE(std::fabs(v[1] - value(e, xv)) / yscale, 1e-6);
        }

        testhost::send_message(x, "stats");
        const auto st = numbers(messages().at(0), "stats");
        ASSERT_EQ(st.size(), quad ? 5u : 4u);
        EXPECT_EQ(st[0], e.W);
        EXPECT_NEAR(st[1], 1 - e.sse / e.syy, 1e-6);
        const long double s2 = e.sse / (e.W - (quad ? 3 : 2));
        // The coefficients as sent are about d: x = 0, or transposed the
        // middle of the x-range (the parabola) or the mean of x (the line).
        const long double d = c.transposed ? (quad ? (e.lo + e.hi) / 2 : e.m) : 0;
        const long double g1 = d - e.m, g2 = g1 * g1 - e.mz;
        const long double Va = s2 * (1 / e.W + g1 * g1 * e.Vb + 2 * g1 * g2 * e.Cbc
                                     + g2 * g2 * e.Vc);
        const long double Vb = s2 * (e.Vb + 4 * g1 * e.Cbc + 4 * g1 * g1 * e.Vc);
        EXPECT_NEAR(st[2] / std::sqrt(Va), 1, 1e-5);
        EXPECT_NEAR(st[3] / std::sqrt(Vb), 1, 1e-5);
        if (quad) {
            EXPECT_NEAR(st[4] / std::sqrt(s2 * e.Vc), 1, 1e-5);
        }
        unmake(x);
    }
}

// A small line fit worked by hand: (0, 0), (1, 1), (2, 3).
TEST_F(FitMessages, StatsOfALineByHand)
{
    for (bool transposed : {false, true}) {
        t_object *x = make("slopeacc", transposed ? Args{1} : Args{});
        testhost::send_list(x, {0, 0});
        testhost::send_list(x, {1, 1});
        testhost::send_list(x, {2, 3});
        events_with_messages();
        testhost::send_message(x, "stats");
        const auto st = numbers(messages().at(0), "stats");
        EXPECT_EQ(st[0], 3);
        EXPECT_NEAR(st[1], 27.0 / 28, 1e-7);
        EXPECT_NEAR(st[2], transposed ? std::sqrt(1.0 / 18) : std::sqrt(5.0 / 36), 1e-7);
        EXPECT_NEAR(st[3], std::sqrt(1.0 / 12), 1e-7);
        unmake(x);
    }
}

// Undefined parts of stats: no degree of freedom left gives standard errors
// of 0, a constant y an r^2 of 1.
TEST_F(FitMessages, StatsWhereUndefined)
{
    t_object *q = make("quadwin", {3});
    for (int i = 0; i < 3; i++)
        testhost::send_list(q, {i, 5});
    events_with_messages();
    testhost::send_message(q, "stats");
    EXPECT_EQ(messages(), Lines{"stats 3 1 0 0 0"});
    t_object *l = make("slopewin", {2});
    testhost::send_list(l, {1, 2});
    testhost::send_list(l, {3, 7});
    events_with_messages();
    testhost::send_message(l, "stats");
    EXPECT_EQ(messages(), Lines{"stats 2 1 0 0"});
}

// With no fit eval, vertex and stats send nothing and post why.
TEST_F(FitMessages, NoFitPostsWhy)
{
    struct Case {
        const char *cls;
        std::vector<Point> pts;
        const char *why;
    };
    const Case cases[] = {
        {"quadwin", {}, "fewer than 3 points"},
        {"quadwin", {{1, 1}, {2, 2}}, "fewer than 3 points"},
        {"quadwin", {{1, 1}, {2, 2}, {1, 3}}, "fewer than 3 distinct x values"},
        {"quadwin", {{1, 1}, {1, 2}, {1, 3}}, "x is constant"},
        {"quadacc", {{1, 1}, {2, 2}, {2, 3}, {1, 0}}, "fewer than 3 distinct x values"},
        {"quadacc", {{4, 1}, {4, 2}, {4, 3}}, "x is constant"},
        {"slopewin", {{1, 1}}, "fewer than 2 points"},
        {"slopewin", {{1, 1}, {1, 2}}, "x is constant"},
        {"slopeacc", {}, "fewer than 2 points"},
        {"slopeacc", {{2, 1}, {2, 5}, {2, 0}}, "x is constant"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " " << c.why);
        const bool quad = c.cls[0] == 'q';
        const bool window = std::strstr(c.cls, "win") != nullptr;
        t_object *x = make(c.cls, window ? Args{10} : Args{});
        for (const Point &p : c.pts)
            testhost::send_list(x, {(double)p.x, (double)p.y});
        events_with_messages();
        const std::string line = E(std::string(c.cls) + ": no fit: " + c.why);
        testhost::send_message(x, "eval", {3});
        EXPECT_EQ(events_with_messages(), Lines{line});
        testhost::send_message(x, "stats");
        EXPECT_EQ(events_with_messages(), Lines{line});
        if (quad) {
            testhost::send_message(x, "vertex");
            EXPECT_EQ(events_with_messages(), Lines{line});
        }
        unmake(x);
    }
}

// A parabola through points on a line has no vertex.
TEST_F(FitMessages, NoVertexOfALine)
{
    for (const char *cls : {"quadwin", "quadacc"}) {
        t_object *x = make(cls, std::string(cls) == "quadwin" ? Args{5} : Args{});
        for (int i = 0; i < 4; i++)
            testhost::send_list(x, {i, 2 * i + 1});
        events_with_messages();
        testhost::send_message(x, "vertex");
        EXPECT_EQ(events_with_messages(),
                  Lines{E(std::string(cls)
                          + ": no vertex: the fit is a straight line (c is 0)")});
        unmake(x);
    }
}

// eval takes one finite number or none; anything else is refused with one
// line, so an eval message fed back into the object stops there.
TEST_F(FitMessages, EvalArgumentsAndFeedback)
{
    t_object *x = make("slopewin", {5});
    for (int i = 0; i < 3; i++)
        testhost::send_list(x, {i, i});
    events_with_messages();
    const std::string refused =
        E("slopewin: eval takes one finite number, or none for the newest x");
    testhost::send_message(x, "eval", {"foo"});
    EXPECT_EQ(events_with_messages(), Lines{refused});
    testhost::send_message(x, "eval", {1, 2});
    EXPECT_EQ(events_with_messages(), Lines{refused});
    int fed = 0;
    testhost::connect_messages(x, 6, [&](t_symbol *s, int argc, t_atom *argv) {
        fed++;
        testhost::send_message_atoms(x, s, argc, argv);
    });
    testhost::send_message(x, "eval", {1});
    EXPECT_EQ(events_with_messages(), (Lines{"eval 1 1 1", refused}));
    EXPECT_EQ(fed, 1);
    testhost::disconnect_all(x);
}

} // namespace
