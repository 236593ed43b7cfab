// Every fit a window sends, point after point, against the least-squares
// fit of the points it then holds, computed apart: in two passes, about the
// mean of x, with the second regressor centred too. The streams jump: x
// from 0..100 far out and back, a single far point among near ones, and a
// resize while the far points are held; and windows with a span, whose
// count is checked against the points a plain model of the rule holds. The
// measures are those of
// test_accuracy.cpp (the curve over the x-range, the residual), each within
// 1e-6.
#include "helpers.h"

#include <deque>
#include <functional>

namespace {

struct Point {
    float x, y;
};

struct Fit {
    long double A, B, C; // about x = m
    long double m, err, spread, lo, hi;
};

// The fit of a parabola (or with quad false a line) to the points.
Fit exact_fit(const std::deque<Point> &pts, bool quad)
{
    Fit f{};
    const long double n = (long double)pts.size();
    long double sx = 0, sy = 0;
    f.lo = f.hi = pts.front().x;
    long double ylo = pts.front().y, yhi = pts.front().y;
    for (const Point &p : pts) {
        sx += p.x;
        sy += p.y;
        f.lo = std::min<long double>(f.lo, p.x);
        f.hi = std::max<long double>(f.hi, p.x);
        ylo = std::min<long double>(ylo, p.y);
        yhi = std::max<long double>(yhi, p.y);
    }
    f.spread = yhi - ylo > 0 ? yhi - ylo : 1;
    f.m = sx / n;
    const long double my = sy / n;
    long double mz = 0;
    for (const Point &p : pts)
        mz += (p.x - f.m) * (p.x - f.m);
    mz /= n;
    long double Sxx = 0, Sxz = 0, Szz = 0, Sxy = 0, Szy = 0;
    for (const Point &p : pts) {
        const long double u = p.x - f.m, z = u * u - mz, v = p.y - my;
        Sxx += u * u;
        Sxz += u * z;
        Szz += z * z;
        Sxy += u * v;
        Szy += z * v;
    }
    if (quad) {
        const long double det = Sxx * Szz - Sxz * Sxz;
        f.B = (Sxy * Szz - Szy * Sxz) / det;
        f.C = (Szy * Sxx - Sxy * Sxz) / det;
    } else {
        f.B = Sxy / Sxx;
        f.C = 0;
    }
    f.A = my - f.C * mz;
    long double q = 0;
    for (const Point &p : pts) {
        const long double u = p.x - f.m;
        const long double r = p.y - (f.A + f.B * u + f.C * u * u);
        q += r * r;
    }
    f.err = std::sqrt(q / n);
    return f;
}

struct Case {
    const char *name;
    const char *cls;
    bool transposed;
    std::function<Point(int)> stream;
    int count;
    int resize_at; // a "size" to 300 after this many points (0: none)
    float span = 0; // "span" from the start (0: none)
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WindowAccuracy : public HostTest,
                       public ::testing::WithParamInterface<Case> {};

float noise(int i) { return (float)((i * 7919) % 101 - 50) * 1e-3f; }

// 0..100, then from 1e6 on, then back at 200..
Point jump_back(int i)
{
    const float x = i < 1000 ? i * 0.1f
                    : i < 2000 ? 1e6f + (float)(i - 1000)
                               : 200 + (float)(i - 2000) * 0.1f;
    const float u = i < 1000 ? x : i < 2000 ? x - 1e6f : x - 200;
    return {x, 3 + 0.5f * u - 0.001f * u * u + noise(i)};
}

// Near 1e7 (time stamps), jumping back to 0.
Point far_stamps(int i)
{
    const float x = i < 1500 ? 1e7f + (float)i : (float)(i - 1500) * 0.5f;
    const float u = i < 1500 ? (float)i : x;
    return {x, 2 - 0.01f * u + 1e-5f * u * u + noise(i)};
}

// One far point among near ones, every 700 points.
Point outlier(int i)
{
    const float x = i % 700 == 350 ? 1e6f : (float)(i % 1000) * 0.25f;
    return {x, 1 + 0.25f * (float)(i % 1000) * 0.25f + noise(i)};
}

// Time stamps near 1e7 at irregular steps of 1 to 11, with a pause of 400
// every 500 points, so that a span empties the window down to one point.
Point stamps(int i)
{
    long t = 0;
    for (int k = 1; k <= i; k++)
        t += 1 + (k * 37) % 11 + (k % 500 == 0 ? 400 : 0);
    const float u = (float)t;
    return {1e7f + u, 2 + 0.3f * std::sin(u * 0.01f) + 1e-4f * u + noise(i)};
}

// Small x at jittered steps about 0.013.
Point small_steps(int i)
{
    const float x = (float)i * 0.013f + (float)((i * 31) % 7) * 1e-3f;
    return {x, 5 - 2 * x + 0.5f * x * x + noise(i)};
}

TEST_P(WindowAccuracy, EveryFitMatchesTheExactOne)
{
    const Case &c = GetParam();
    const bool quad = std::string(c.cls) == "quadwin";
    Args args = {1000};
    if (c.transposed)
        args.push_back(1);
    t_object *x = make(c.cls, args);
    ASSERT_TRUE(x);
    if (c.span > 0)
        testhost::send_message(x, "span", {c.span});
    std::deque<Point> held;
    size_t capacity = 1000;
    double worst = 0, worst_err = 0;
    int fits = 0;
    for (int i = 0; i < c.count; i++) {
        if (c.resize_at && i == c.resize_at) {
            testhost::send_message(x, "size", {300});
            capacity = 300;
            while (held.size() > capacity)
                held.pop_front();
        }
        const Point p = c.stream(i);
        testhost::clear_events();
        testhost::send_list(x, {(double)p.x, (double)p.y});
        held.push_back(p);
        if (held.size() > capacity)
            held.pop_front();
        while (c.span > 0 && (long double)p.x - held.front().x > c.span)
            held.pop_front();
        std::map<std::string, double> got;
        for (const Sent &v : sent())
            got[v.outlet] = v.value;
        ASSERT_EQ(got["size"], (double)held.size()) << "point " << i;
        if (!got.count("err"))
            continue;
        fits++;
        const Fit e = exact_fit(held, quad);
        const long double mid = (e.lo + e.hi) / 2;
        const long double centre = c.transposed ? mid : 0;
        const long double a = got["a"], b = got["b"], cc = quad ? got["c"] : 0;
        // The exact fit about x = centre, for the scale of the curve.
        const long double d = centre - e.m;
        const long double a0 = quad ? e.A + e.B * d + e.C * d * d
                                    : (c.transposed ? e.A + e.B * d : e.A - e.B * e.m);
        const long double b0 = e.B + 2 * e.C * d;
        double curve = 0;
        for (int k = 0; k <= 16; k++) {
            const long double t = e.lo + (e.hi - e.lo) * k / 16; // absolute x
            const long double s = t - centre;
            const long double sent_at = c.transposed && !quad
                                            ? a + b * (t - e.m)
                                            : a + b * s + cc * s * s;
            const long double u = t - e.m;
            const long double exact_at = e.A + e.B * u + e.C * u * u;
            const long double den = std::fabs(a0) + std::fabs(b0) * std::fabs(s)
                                    + std::fabs(e.C) * s * s + e.spread;
            curve = std::max(curve, (double)(std::fabs(sent_at - exact_at) / den));
        }
        worst = std::max(worst, curve);
        worst_err = std::max(worst_err,
                             (double)(std::fabs(got["err"] - e.err) / e.spread));
        ASSERT_LE(curve, 1e-6) << "point " << i << " a " << a << " b " << b
                               << " c " << cc;
        ASSERT_LE(std::fabs(got["err"] - e.err) / e.spread, 1e-6)
            << "point " << i << " err " << got["err"] << " want " << (double)e.err;
    }
    EXPECT_GT(fits, c.count / 2);
    char buf[32];
    snprintf(buf, sizeof buf, "%.3g", worst);
    RecordProperty("worst_curve", buf);
    snprintf(buf, sizeof buf, "%.3g", worst_err);
    RecordProperty("worst_residual", buf);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, WindowAccuracy,
    ::testing::Values(
        Case{"quadwin_jump_back", "quadwin", false, jump_back, 3200, 0},
        Case{"quadwin_jump_back_transposed", "quadwin", true, jump_back, 3200, 0},
        Case{"quadwin_far_stamps_transposed", "quadwin", true, far_stamps, 3000, 0},
        Case{"quadwin_outlier", "quadwin", false, outlier, 2500, 0},
        Case{"quadwin_resize_in_jump", "quadwin", true, jump_back, 2600, 1500},
        Case{"slopewin_jump_back", "slopewin", false, jump_back, 3200, 0},
        Case{"slopewin_far_stamps_transposed", "slopewin", true, far_stamps, 3000, 0},
        Case{"slopewin_outlier", "slopewin", false, outlier, 2500, 0},
        Case{"slopewin_resize_in_jump", "slopewin", true, jump_back, 2600, 1500},
        // Spans: x near 1e7 at irregular steps, pauses that leave one point,
        // x jumping back (nothing goes), small x with jitter, and a span
        // longer than the capacity holds.
        Case{"quadwin_span_stamps", "quadwin", false, stamps, 3000, 0, 200},
        Case{"quadwin_span_stamps_transposed", "quadwin", true, stamps, 3000, 0, 150},
        Case{"quadwin_span_jump_back", "quadwin", false, jump_back, 3200, 0, 30},
        Case{"quadwin_span_small_steps", "quadwin", true, small_steps, 3000, 0, 1.5f},
        Case{"quadwin_span_over_capacity", "quadwin", false, stamps, 3000, 1500, 5000},
        Case{"slopewin_span_stamps", "slopewin", false, stamps, 3000, 0, 200},
        Case{"slopewin_span_stamps_transposed", "slopewin", true, stamps, 3000, 0, 150},
        Case{"slopewin_span_jump_back", "slopewin", false, jump_back, 3200, 0, 30},
        Case{"slopewin_span_small_steps", "slopewin", false, small_steps, 3000, 0, 1.5f},
        Case{"slopewin_span_over_capacity", "slopewin", true, stamps, 3000, 1500, 5000}),
    [](const ::testing::TestParamInfo<Case> &i) {
        return std::string(i.param.name);
    });

} // namespace
