// The fits stay right where raw power sums would cancel: x far from 0
// compared with its spread, long streams through a window, a window whose
// old points lie far from the ones that stay. Each case compares the last
// fit an object sends with the exact least-squares fit of the same 32-bit
// points (computed once in rational arithmetic; the constants below), in
// the measures of bench/accuracy.py:
//   curve     max over the x-range of |f_sent - f_exact| divided by
//             |a*| + |b*|.|x| + |c*|.x^2 + spread(y)
//   residual  |err_sent - err_exact| / spread(y)
// Both must stay within 1e-6; a 32-bit float carries about 6e-8.
#include "helpers.h"

#include <functional>
#include <map>

namespace {

struct Point {
    float x, y;
};
using Stream = std::function<Point(int)>;

// The exact fit, about x = 0 (a, b, c) and as the transposed mode reports
// it (at, bt: about the middle of the x-range for the parabola; the mean of
// y and the slope for the line).
struct Exact {
    long double a, b, c, at, bt, err, spread, lo, hi;
};

class Accuracy : public HostTest {
protected:
    // Feeds points 0 .. count-1 and returns what the last one sent.
    std::map<std::string, double> last_report(t_object *x, const Stream &s,
                                              int count)
    {
        for (int i = 0; i < count; i++) {
            const Point p = s(i);
            testhost::clear_events();
            testhost::send_list(x, {(double)p.x, (double)p.y});
        }
        std::map<std::string, double> out;
        for (const Sent &v : sent())
            out[v.outlet] = v.value;
        return out;
    }

    void check(const char *cls, const Args &args, const Stream &s, int count,
               const Exact &e)
    {
        // [quadacc t] and [quadwin 50 t] are transposed.
        const bool cumulative = std::string(cls).find("acc") != std::string::npos;
        const bool transposed = args.size() > (cumulative ? 0u : 1u);
        SCOPED_TRACE(std::string(cls) + (transposed ? " transposed" : " plain"));
        t_object *x = make(cls, args);
        ASSERT_TRUE(x);
        auto got = last_report(x, s, count);
        ASSERT_TRUE(got.count("a") && got.count("b") && got.count("err"));
        const double a = transposed ? e.at : e.a;
        const double b = transposed ? e.bt : e.b;
        const double c = e.c;
        const double lo = transposed ? -(e.hi - e.lo) / 2 : e.lo;
        const double hi = transposed ? (e.hi - e.lo) / 2 : e.hi;
        const double da = got["a"] - a, db = got["b"] - b,
                     dc = got.count("c") ? got["c"] - c : 0;
        double curve = 0;
        for (int k = 0; k <= 16; k++) {
            const double t = lo + (hi - lo) * k / 16;
            const double den = std::fabs(a) + std::fabs(b) * std::fabs(t)
                               + std::fabs(c) * t * t + (double)e.spread;
            curve = std::max(curve, std::fabs(da + db * t + dc * t * t) / den);
        }
        EXPECT_LE(curve, 1e-6) << "a " << got["a"] << " b " << got["b"]
                               << " c " << got["c"] << " want a " << a
                               << " b " << b << " c " << c;
        EXPECT_LE(std::fabs(got["err"] - (double)e.err) / (double)e.spread,
                  1e-6)
            << "err " << got["err"] << " want " << (double)e.err;
    }

    // Plain and transposed, for a windowed class (capacity) or a
    // cumulative one (capacity 0).
    void check_both(const char *cls, int capacity, const Stream &s,
                    int count, const Exact &e)
    {
        if (capacity) {
            check(cls, {capacity}, s, count, e);
            check(cls, {capacity, "t"}, s, count, e);
        } else {
            check(cls, {}, s, count, e);
            check(cls, {"t"}, s, count, e);
        }
    }
};

// Fifty points 0.01 apart near x = 10000, on a parabola with c = -0.92 and
// a little noise. Summed about x = 0 the centred sums cancel all their
// digits and c comes out near 0.04.
Point close_near_1e4(int i)
{
    const double t = 0.01 * i;
    return {(float)(10000.0 + 0.01 * i),
            (float)(-0.92 * t * t + 0.01 * ((i * 7) % 5 - 2))};
}

TEST_F(Accuracy, ClosePointsNear1e4)
{
    const Exact quad = {-92169351.6528691351414L, 18433.8645779897124157L,
                        -0.921692941282888367205L, -0.0552284141592473895588L,
                        -0.446093231067679285573L, 0.014110006382488190016L,
                        0.0680958966207610844057L, 10000, 10000.490234375L};
    const Exact line = {4458.89041471424752672L, -0.445885555475321937458L,
                        0, -0.0743820000626146810019L,
                        -0.445885555475321937458L, 0.0222317368807896584282L,
                        0.0680958966207610844057L, 10000, 10000.490234375L};
    check_both("quadacc", 0, close_near_1e4, 50, quad);
    check_both("quadwin", 50, close_near_1e4, 50, quad);
    check_both("slopeacc", 0, close_near_1e4, 50, line);
    check_both("slopewin", 50, close_near_1e4, 50, line);
}

// A window of 50 over 500 points near x = 1e6, one apart.
Point near_1e6(int i)
{
    return {(float)(1e6 + i),
            (float)(3.0 + 0.05 * i - 0.0001 * i * i
                    + 0.2 * ((i * 7) % 5 - 2))};
}

TEST_F(Accuracy, WindowNear1e6)
{
    const Exact quad = {-105827934.909113541245L, 211.599434774067276521L,
                        -0.000105771498618908383672L, 4.21117694281614785012L,
                        -0.0439396159388438026228L, 0.282500941927382898111L,
                        0.69444987236124877672L, 1000450, 1000499};
    const Exact line = {43964.6544366350062774L, -0.0439396159388438026228L,
                        0, 4.18915002822875948141L,
                        -0.0439396159388438026228L, 0.283186271204833361903L,
                        0.69444987236124877672L, 1000450, 1000499};
    check_both("quadwin", 50, near_1e6, 500, quad);
    check_both("slopewin", 50, near_1e6, 500, line);
}

// 200,000 points x = 0, 1, 2, ... through a window of 50: every point that
// leaves is subtracted from the sums, and x moves ever farther from where
// the stream began.
Point drift(int i)
{
    return {(float)i, (float)(0.25 * ((i * 7) % 5 - 2) + 0.001 * (i % 1000))};
}

TEST_F(Accuracy, LongStreamThroughASmallWindow)
{
    const Exact quad = {-288942.817960078944452L, 2.88760591018019230347L,
                        -7.21443341631276860947e-06L, 0.976002400275319814682L,
                        0.00220047975931705669037L, 0.353126145014404313471L,
                        0.354553589115636169637L, 199950, 199999};
    const Exact line = {-439.065339635032444221L, 0.00220047975931705669037L,
                        0, 0.974499994516372702869L,
                        0.00220047975931705669037L, 0.353128698781881023017L,
                        0.354553589115636169637L, 199950, 199999};
    check_both("quadwin", 50, drift, 200000, quad);
    check_both("slopewin", 50, drift, 200000, line);
}

// Ten points near (0, 100), then 100 points 0.01 apart near x = 1e5: when
// the last of the first ten leaves the window, its fourth power outweighs
// everything that stays.
Point jump(int i)
{
    if (i < 10)
        return {(float)i, (float)(100.0 + 0.1 * (i % 3))};
    const int k = i - 10;
    return {(float)(1e5 + 0.01 * k),
            (float)(0.5 * ((k * 7) % 5 - 2) - 0.001 * k * k)};
}

TEST_F(Accuracy, WindowAfterAJump)
{
    const Exact quad = {-102837072022.720901489L, 2056740.77530095377006L,
                        -10.2837005507706855667L, -5.5605908504727166175L,
                        -14.6800625988953292733L, 0.709729574016106146139L,
                        2.23830542236062912664L, 100000.5L, 100000.9921875L};
    const Exact line = {1465747.09095563949086L, -14.657419296782910223L,
                        0, -5.75850002765655499815L,
                        -14.657419296782910223L, 0.735016611042903056372L,
                        2.23830542236062912664L, 100000.5L, 100000.9921875L};
    check_both("quadwin", 50, jump, 110, quad);
    check_both("slopewin", 50, jump, 110, line);
}

// One point at (0, 100), then 3000 near x = 1e4: the cumulative fits move
// their reference towards the data as they come, and the fit stays exact.
Point far_first_point(int i)
{
    if (i == 0)
        return {0, 100};
    const int k = i - 1;
    return {(float)(1e4 + 0.01 * k),
            (float)(0.3 * ((k * 7) % 5 - 2) + 0.0001 * k * k)};
}

TEST_F(Accuracy, CumulativeWithAFarFirstPoint)
{
    const Exact quad = {100.134193262441641536L, -29.9561718936275056535L,
                        0.00299312093058001944812L, -74852.4033134690835141L,
                        0.0648018103935015243877L, 66.8714628601825893384L,
                        268.225063723456116804L, 0, 10029.990234375L};
    const Exact line = {-571.809698306928567035L, 0.0870578219487899013229L,
                        0, 299.783422180929903789L,
                        0.0870578219487899013229L, 267.751548479392113222L,
                        268.225063723456116804L, 0, 10029.990234375L};
    check_both("quadacc", 0, far_first_point, 3001, quad);
    check_both("slopeacc", 0, far_first_point, 3001, line);
}

} // namespace

// Why time stamps want the transposed form: the window of WindowNear1e6
// (x near 10^6), its fit as each form sends it in host floats, evaluated
// over the window in double and compared with the exact fit, as a fraction
// of the spread of y. About x = 0, a, b and c each carry a float's relative
// rounding, which a + b.x + c.x^2 at x near 10^6 multiplies far past the
// size of y (the parabola's x^2 most); about the middle of the x-range
// nothing is multiplied. (The x are evenly spaced, so the line's mean of x
// is the middle too.) In 64-bit floats the plain form is good enough.
TEST_F(Accuracy, TimeStampsWantTheTransposedForm)
{
    struct Case {
        const char *cls;
        long double a, b, c;
        double plain_at_least;
    };
    const long double spread = 0.69444987236124877672L, lo = 1000450,
                      hi = 1000499, mid = (lo + hi) / 2;
    for (const Case &f : {Case{"quadwin", -105827934.909113541245L,
                               211.599434774067276521L,
                               -0.000105771498618908383672L, 0.5},
                          Case{"slopewin", 43964.6544366350062774L,
                               -0.0439396159388438026228L, 0, 1e-3}}) {
        for (const bool transposed : {false, true}) {
            t_object *x = transposed ? make(f.cls, {50, "t"}) : make(f.cls, {50});
            ASSERT_TRUE(x);
            auto got = last_report(x, near_1e6, 500);
            ASSERT_TRUE(got.count("a") && got.count("b"));
            const long double c = got.count("c") ? got["c"] : 0;
            long double worst = 0;
            for (int k = 0; k <= 49; k++) {
                const long double xv = lo + k;
                const long double exact = f.a + f.b * xv + f.c * xv * xv;
                const long double t = transposed ? xv - mid : xv;
                const long double sent = got["a"] + got["b"] * t + c * t * t;
                worst = std::max(worst, std::fabs(sent - exact) / spread);
            }
            std::printf("[%s 50%s] near x = 1e6: the curve sent in %d-bit floats "
                        "is off by up to %.2g of the spread of y\n",
                        f.cls, transposed ? " t" : "", (int)(8 * sizeof(t_float)),
                        (double)worst);
            if (transposed) {
                EXPECT_LE(worst, 1e-6) << f.cls;
            } else if (sizeof(t_float) == 4) {
                EXPECT_GE(worst, f.plain_at_least) << f.cls;
            }
        }
    }
}
