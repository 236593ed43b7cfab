// The half-life of quadacc and slopeacc: the setting (message, creation
// flag, bad values, clear), and the fits against the weighted
// least-squares fit of the same 32-bit points computed apart: the weights
// w_i = 2^(-(x_max - x_i) / T) found afresh from each point's x, two
// passes about the weighted mean of x in long double.
#include "helpers.h"

#include "../../common/halflife.h"
#include "../../common/linefit.h"
#include "../../common/quadfit.h"

#include <cstring>
#include <sstream>

namespace {

struct Point {
    float x, y;
};

// The weights the objects give the points of a stream at one half-life T
// after its last point: every point since the last one that moved x more
// than 40 T past all before it, but those that came more than 40 T below
// the largest x then.
std::vector<WPoint> weigh(const std::vector<Point> &pts, long double T)
{
    std::vector<char> in(pts.size(), 1);
    long double x_max = pts.front().x;
    size_t start = 0;
    for (size_t i = 1; i < pts.size(); i++) {
        const long double x = pts[i].x;
        if ((x - x_max) / T > 40)
            start = i;
        else if ((x_max - x) / T > 40)
            in[i] = 0;
        x_max = std::max(x_max, x);
    }
    std::vector<WPoint> out;
    for (size_t i = start; i < pts.size(); i++)
        if (in[i])
            out.push_back({pts[i].x, pts[i].y, std::exp2(-(x_max - pts[i].x) / T)});
    return out;
}

// The numbers of a message "sel v1 v2 ...".
std::vector<double> numbers(const std::string &msg)
{
    std::istringstream in(msg);
    std::string s;
    in >> s;
    std::vector<double> out;
    double v;
    while (in >> v)
        out.push_back(v);
    return out;
}

// The last message of the given selector among the lines.
std::vector<double> last_message(const Lines &lines, const char *sel)
{
    const std::string head = std::string(sel) + " ";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(head, 0) == 0)
            return numbers(*it);
    return {};
}

class Halflife : public HostTest {};

// An engine's value in long double, both parts of a double-double.
long double wide(sf_real v)
{
#if SF_REAL_IS_EXTENDED
    return v;
#else
    return (long double)v.hi + v.lo;
#endif
}

// ---- the setting ----

// The line a bad half-life posts.
std::string bad_line(const char *cls)
{
    return E(std::string(cls) + ": halflife must be a positive number, or 0 for off");
}

// Off (never set, "halflife 0", "-halflife 0", a bad value refused) every
// object reports exactly what an object without the setting reports.
TEST_F(Halflife, OffIsExactlyTheUnweightedFit)
{
    const std::vector<std::pair<double, double>> pts = {
        {0, 1}, {1, 2.5}, {3, 5}, {2, 3}, {7, -1}, {4, 0.5}, {4, 2}};
    struct Case {
        Args create;
        std::vector<double> messages; // halflife messages before the points
        int lines;                    // console lines they post
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{}, {0}, 0},
        {{"-halflife", 0}, {}, 0},
        {{}, {-1}, 1},
        {{}, {nan}, 1},
        {{}, {INFINITY}, 1},
        {{"-halflife", -3}, {}, 1},
        {{}, {5, 0}, 0},
    };
    for (const char *cls : {"quadacc", "slopeacc"}) {
        t_object *ref = make(cls);
        points(ref, pts);
        testhost::send_message(ref, "stats");
        const Lines want = events_with_messages();
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(cls) + " case " + std::to_string(&c - cases));
            t_object *x = make(cls, c.create);
            Lines got = events_with_messages();
            for (double t : c.messages) {
                testhost::send_message(x, "halflife", {t});
                const Lines l = events_with_messages();
                got.insert(got.end(), l.begin(), l.end());
            }
            ASSERT_EQ(got.size(), (size_t)c.lines);
            for (const std::string &l : got)
                EXPECT_EQ(l, bad_line(cls));
            points(x, pts);
            testhost::send_message(x, "stats");
            EXPECT_EQ(events_with_messages(), want);
        }
    }
}

// A refused value leaves the half-life that was set; "halflife 0" turns it
// off from the next point on; clear keeps it.
TEST_F(Halflife, BadValueKeepsTheSettingAndClearKeepsIt)
{
    const std::vector<std::pair<double, double>> pts = {
        {0, 1}, {1, 2.5}, {2, 5}, {3, 3}, {4, -1}, {5, 0.5}};
    for (const char *cls : {"quadacc", "slopeacc"}) {
        SCOPED_TRACE(cls);
        t_object *want = make(cls, {"-halflife", 2});
        points(want, pts);
        const Lines w = events_with_messages();

        t_object *x = make(cls);
        testhost::send_message(x, "halflife", {2});
        testhost::send_message(x, "halflife", {-2});
        testhost::send_message(x, "halflife", {std::nan("")});
        EXPECT_EQ(events_with_messages(), (Lines{bad_line(cls), bad_line(cls)}));
        points(x, pts);
        EXPECT_EQ(events_with_messages(), w);
        testhost::send_message(x, "clear");
        EXPECT_EQ(events_with_messages(), (Lines{O("size", 0)}));
        points(x, pts);
        EXPECT_EQ(events_with_messages(), w);
        testhost::send_bang(x);
        events_with_messages();
        points(x, pts);
        EXPECT_EQ(events_with_messages(), w);
    }
}

// The flag is taken out of the creation arguments before any other
// argument switches to transposed output.
TEST_F(Halflife, CreationFlagForms)
{
    struct Case {
        Args create;
        bool transposed;
        double T;
        int lines;
    };
    const Case cases[] = {
        {{"-halflife", 4}, false, 4, 0},
        {{1, "-halflife", 4}, true, 4, 0},
        {{"-halflife", 4, "t"}, true, 4, 0},
        {{"-halflife", 1, "-halflife", 4}, false, 4, 0},
        {{"-halflife", 4, "-halflife", -1}, false, 4, 1},
        {{"-halflife"}, true, 0, 0},          // no number: an argument as before
        {{"-halflife", "t"}, true, 0, 0},
        {{"-halflife", -1}, false, 0, 1},
    };
    const std::vector<std::pair<double, double>> pts = {
        {0, 1}, {1, 2.5}, {2, 5}, {3, 3}, {5, -1}};
    for (const char *cls : {"quadacc", "slopeacc"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(cls) + " case " + std::to_string(&c - cases));
            t_object *x = make(cls, c.create);
            ASSERT_TRUE(x);
            const Lines created = events_with_messages();
            ASSERT_EQ(created.size(), (size_t)c.lines);
            for (const std::string &l : created)
                EXPECT_EQ(l, bad_line(cls));
            Args plain;
            if (c.transposed)
                plain.push_back("t");
            t_object *want = make(cls, plain);
            if (c.T > 0)
                testhost::send_message(want, "halflife", {c.T});
            points(want, pts);
            const Lines w = events_with_messages();
            points(x, pts);
            EXPECT_EQ(events_with_messages(), w);
        }
    }
}

// ---- the fits ----

// Checks the last fit an object sent (its outlets), its eval at the newest
// x and its stats against the weighted fit of the weighted points, as
// fractions of the scale of the points that weigh at least 2^-20: the
// curve over their x-range divided by |a*| + |b*|.|t| + |c*|.t^2 plus
// their spread of y, for the coefficients about the centre they are sent
// about; the residual as a fraction of that spread; the eval's y of that
// spread plus |y*|, its slope of |slope*| plus the spread over the
// x-range.
// The largest of each measure over the checks: curve, residual, eval's y
// and slope.
struct Worst {
    double curve = 0, rms = 0, y = 0, slope = 0;
};

void check_fit(const char *cls, bool transposed, const Lines &report,
               const Lines &after, const std::vector<Point> &pts,
               const std::vector<WPoint> &held, double tol, Worst *worst = nullptr)
{
    Worst local;
    Worst &w = worst ? *worst : local;
    const bool quad = cls[0] == 'q';
    const WFit e = weighted_fit(held, quad);
    long double lo = INFINITY, hi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    for (const WPoint &p : held)
        if (p.w >= 0x1p-20L) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
            ylo = std::min(ylo, p.y);
            yhi = std::max(yhi, p.y);
        }
    long double all_lo = INFINITY, all_hi = -INFINITY;
    for (const Point &p : pts) {
        all_lo = std::min<long double>(all_lo, p.x);
        all_hi = std::max<long double>(all_hi, p.x);
    }
    const long double spread = std::max<long double>(yhi - ylo, 1e-3L);
    const long double span = std::max<long double>(hi - lo, 1e-3L);
    const long double centre = transposed ? (quad ? (all_lo + all_hi) / 2 : e.m) : 0;

    const std::vector<double> fit = last_message(report, "fit");
    ASSERT_EQ(fit.size(), quad ? 4u : 3u) << ::testing::PrintToString(report);
    const long double a = fit[0], b = fit[1], c = quad ? fit[2] : 0;
    const long double ea = value(e, centre), eb = slope(e, centre), ec = e.C;
    long double curve = 0;
    for (int k = 0; k <= 16; k++) {
        const long double t = lo + (hi - lo) * k / 16 - centre;
        const long double den = std::fabs(ea) + std::fabs(eb) * std::fabs(t)
                                + std::fabs(ec) * t * t + spread;
        curve = std::max(curve, std::fabs((a - ea) + (b - eb) * t + (c - ec) * t * t) / den);
    }
    w.curve = std::max(w.curve, (double)curve);
    EXPECT_LE((double)curve, tol) << "a " << (double)a << " b " << (double)b << " c "
                                  << (double)c << " want " << (double)ea << " "
                                  << (double)eb << " " << (double)ec;
    const long double rms = std::sqrt(e.sse / e.W);
    w.rms = std::max(w.rms, (double)(std::fabs(fit.back() - rms) / spread));
    EXPECT_LE(std::fabs(fit.back() - rms) / spread, tol)
        << "rms " << fit.back() << " want " << (double)rms;

    const std::vector<double> ev = last_message(report, "eval");
    ASSERT_EQ(ev.size(), quad ? 4u : 3u);
    // The message shows x to a host float's digits: the float it was.
    const float X = (float)ev[0];
    EXPECT_EQ(X, pts.back().x);
    w.y = std::max(w.y, (double)(std::fabs(ev[1] - value(e, X)) / (spread + std::fabs(value(e, X)))));
    w.slope = std::max(w.slope, (double)(std::fabs(ev[2] - slope(e, X))
                                         / (std::fabs(slope(e, X)) + spread / span)));
    EXPECT_LE(std::fabs(ev[1] - value(e, X)) / (spread + std::fabs(value(e, X))), tol)
        << "eval y " << ev[1] << " want " << (double)value(e, X);
    EXPECT_LE(std::fabs(ev[2] - slope(e, X)) / (std::fabs(slope(e, X)) + spread / span), tol)
        << "eval slope " << ev[2] << " want " << (double)slope(e, X);

    // stats: the count of every point, the weighted r2 and the standard
    // errors with Kish's effective count.
    const std::vector<double> st = last_message(after, "stats");
    ASSERT_EQ(st.size(), quad ? 5u : 4u);
    EXPECT_EQ(st[0], (double)(float)pts.size());
    EXPECT_NEAR(st[1], (double)(1 - e.sse / e.syy), 1e-5);
    const long double n_eff = e.W * e.W / e.W2, p = quad ? 3 : 2;
    if (n_eff > p + 0.5L) {
        const long double s2 = e.sse / (n_eff - p);
        const long double g1 = centre - e.m, g2 = g1 * g1 - e.mz;
        const long double Va = s2 * (1 / e.W + g1 * g1 * e.Vb + 2 * g1 * g2 * e.Cbc
                                     + g2 * g2 * e.Vc);
        const long double Vb = s2 * (e.Vb + 4 * g1 * e.Cbc + 4 * g1 * g1 * e.Vc);
        EXPECT_NEAR(st[2] / std::sqrt((double)Va), 1, 1e-4) << "se_a";
        EXPECT_NEAR(st[3] / std::sqrt((double)Vb), 1, 1e-4) << "se_b";
        if (quad) {
            EXPECT_NEAR(st[4] / std::sqrt((double)(s2 * e.Vc)), 1, 1e-4) << "se_c";
        }
    }
}

// Streams of points with mean spacing `dx` (their x units): y a parabola
// in x with noise.
struct Stream {
    const char *name;
    double x0, dx;
    int kind; // 0 evenly spaced, 1 jitter (x goes back now and then),
              // 2 irregular spacing (gaps from 0.2 to 3 spacings)
    int count;
};

std::vector<Point> make_stream(const Stream &s)
{
    std::vector<Point> pts;
    double x = s.x0;
    uint32_t r = 12345;
    auto rnd = [&r]() {
        r = r * 1103515245u + 12345u;
        return ((r >> 8) & 0xffff) / 65536.0;
    };
    for (int i = 0; i < s.count; i++) {
        double xi = x;
        if (s.kind == 0 || s.kind == 1)
            x += s.dx;
        else
            x += s.dx * (0.2 + 2.8 * rnd() * rnd() * 1.9);
        if (s.kind == 1)
            xi += s.dx * 1.6 * (rnd() - 0.5);
        const float fx = (float)xi;
        const double u = ((double)fx - s.x0) / (s.dx * s.count);
        const double y = 2 + 3 * u - 4 * u * u + 0.05 * std::sin(i * 1.7) + 0.02 * rnd();
        pts.push_back({fx, (float)y});
    }
    return pts;
}

size_t distinct_x(const std::vector<WPoint> &pts)
{
    std::vector<long double> xs;
    for (const WPoint &p : pts)
        if (std::find(xs.begin(), xs.end(), p.x) == xs.end())
            xs.push_back(p.x);
    return xs.size();
}

// Every stream at every half-life from a tenth of the spacing to a million
// spacings, through both objects, plain and transposed: the fit after
// points spread over the stream, within 1e-6.
TEST_F(Halflife, WeightedFitsAgainstTheExactOnes)
{
    const Stream streams[] = {
        {"evenly spaced from 0", 0, 1, 0, 1500},
        {"time stamps near 1e6 ms, jitter", 1e6, 0.5, 1, 1500},
        {"irregular spacing near 1e4", 1e4, 0.01, 2, 1500},
        {"near 1e7, spacing 4, jitter", 1e7, 4, 1, 1500},
        {"near 1e7, irregular", 1e7, 8, 2, 1500},
    };
    const double halflives[] = {0.1, 0.5, 3, 100, 1e4, 1e6};
    for (const Stream &s : streams) {
        const std::vector<Point> all = make_stream(s);
        for (double h : halflives) {
            const double T = h * s.dx;
            Worst worst;
            for (const char *cls : {"quadacc", "slopeacc"}) {
                for (bool transposed : {false, true}) {
                    SCOPED_TRACE(std::string(cls) + (transposed ? " t" : "") + ", " + s.name
                                 + ", T " + std::to_string(h) + " spacings");
                    Args args = {"-halflife", T};
                    if (transposed)
                        args.push_back("t");
                    t_object *x = make(cls, args);
                    testhost::send_message(x, "follow", {1});
                    std::vector<Point> sofar;
                    int checked = 0;
                    for (size_t i = 0; i < all.size(); i++) {
                        testhost::clear_events();
                        testhost::send_list(x, {(double)all[i].x, (double)all[i].y});
                        sofar.push_back(all[i]);
                        const size_t n = i + 1;
                        if (n != 10 && n != 77 && n % 250 != 0 && n + 1 != all.size())
                            continue;
                        const Lines report = events_with_messages();
                        const std::vector<WPoint> held = weigh(sofar, T);
                        if (last_message(report, "fit").empty()) {
                            // Only just after a jump that forgot the rest.
                            EXPECT_LT(distinct_x(held), cls[0] == 'q' ? 3u : 2u);
                            continue;
                        }
                        testhost::send_message(x, "stats");
                        const Lines after = events_with_messages();
                        SCOPED_TRACE("after point " + std::to_string(n));
                        check_fit(cls, transposed, report, after, sofar, held, 1e-6, &worst);
                        if (::testing::Test::HasFailure())
                            return;
                        checked++;
                    }
                    EXPECT_GE(checked, 6);
                    testhost::clear_events();
                    unmake(x);
                }
            }
            std::printf("[halflife %g spacings] %s: worst curve %.2g, rms %.2g, eval y %.2g, "
                        "slope %.2g\n", h, s.name, worst.curve, worst.rms, worst.y, worst.slope);
        }
    }
}

// A weight from the product of the factors of every raise since the point
// came: after a million raises the total weight is within 2e-16 a raise of
// the sum of the weights found from each x afresh.
TEST_F(Halflife, WeightsAfterManyRaises)
{
    for (double T : {1e5, 3e3, 1.0}) {
        SCOPED_TRACE("T " + std::to_string(T));
        sf_halflife h{};
        h.T = (t_float)T;
        linefit::sums s{};
        const int k = 1000000;
        t_float x_max = 0;
        for (int i = 0; i < k; i++) {
            const t_float x = (t_float)i;
            halflife_take(h, s, x, 0, (uint64_t)i, x_max);
            x_max = x;
        }
        long double exact = 0;
        for (int i = k - 1; i >= 0; i--) {
            const long double w = std::exp2(-(long double)(k - 1 - i) / (long double)T);
            if (w < 0x1p-80L)
                break;
            exact += w;
        }
        const long double err = std::fabs(wide(s.n) - exact) / exact;
        std::printf("[halflife %g] %d raises: total weight off by %.3g of itself\n", T, k,
                    (double)err);
        EXPECT_LE((double)err, k * 2e-16);
    }
}

// A point whose x goes back counts less at once: the fit is that of the
// weights the points have, also when the half-life changes between points
// (the points keep their weight and decay at the new rate; 0 leaves them
// as they are).
TEST_F(Halflife, XGoingBackAndAChangeOfHalflife)
{
    // Each step: a half-life to set first (-1 to leave it), then a point.
    struct Step {
        double T, x, y;
    };
    const Step steps[] = {
        {2, 0, 1},    {-1, 1, 2},   {-1, 2, 4.5}, {-1, 0.5, 3}, {-1, 3, 2},
        {-1, 2.5, 1}, {0.5, 4, 2},  {-1, 5, 0},   {-1, 3, 1},   {0, 6, 3},
        {-1, 2, 2},   {-1, 7, -1},  {3, 8, 0.5},  {-1, 6.5, 2}, {-1, 9, 1},
    };
    for (const char *cls : {"quadacc", "slopeacc"}) {
        SCOPED_TRACE(cls);
        t_object *x = make(cls);
        testhost::send_message(x, "follow", {1});
        // The weights as each step leaves them, in long double.
        std::vector<WPoint> held;
        std::vector<Point> pts;
        long double T = 0, x_max = 0;
        for (const Step &st : steps) {
            if (st.T >= 0) {
                testhost::send_message(x, "halflife", {st.T});
                T = st.T;
            }
            testhost::send_list(x, {st.x, st.y});
            pts.push_back({(float)st.x, (float)st.y});
            long double w = 1;
            if (held.empty()) {
                x_max = st.x;
            } else if (T > 0 && st.x > x_max) {
                for (WPoint &p : held)
                    p.w *= std::exp2(-(st.x - x_max) / T);
                x_max = st.x;
            } else if (T > 0) {
                w = std::exp2(-(x_max - st.x) / T);
            }
            x_max = std::max<long double>(x_max, st.x);
            held.push_back({st.x, st.y, w});
            const Lines report = events_with_messages();
            if (held.size() < 4)
                continue;
            testhost::send_message(x, "stats");
            const Lines after = events_with_messages();
            SCOPED_TRACE("after the point at x " + std::to_string(st.x));
            check_fit(cls, false, report, after, pts, held, 1e-6);
        }
    }
}

// A point that moves x more than 40 half-lives past every earlier one
// forgets them: no fit until the points after it determine one (with the
// console lines of eval saying so), then the fit of those alone. Count and
// x-range still count every point.
TEST_F(Halflife, AJumpFarPastTheHalflifeForgets)
{
    for (const char *cls : {"quadacc", "slopeacc"}) {
        SCOPED_TRACE(cls);
        const bool quad = cls[0] == 'q';
        t_object *x = make(cls, {"-halflife", 1});
        points(x, {{0, 5}, {1, 3}, {2, 4}, {3, 1}, {4, 7}});
        events_with_messages();
        const std::string line = std::string(cls) + ": no fit: "
                                 + (quad ? "fewer than 3 distinct x values"
                                         : "one x value")
                                 + " since a jump past the half-life forgot the points before it";
        // 41 half-lives on.
        testhost::send_list(x, {45, 1});
        EXPECT_EQ(events_with_messages(), (Lines{O("size", 6), O("max", 45), O("min", 0)}));
        testhost::send_message(x, "eval");
        testhost::send_message(x, "stats");
        EXPECT_EQ(events_with_messages(), (Lines{E(line), E(line)}));
        // The same x again, and for the parabola a second one.
        testhost::send_list(x, {45, 2});
        EXPECT_EQ(events_with_messages(), (Lines{O("size", 7), O("max", 45), O("min", 0)}));
        if (quad) {
            testhost::send_list(x, {45.5, 2});
            EXPECT_EQ(events_with_messages(),
                      (Lines{O("size", 8), O("max", 45.5), O("min", 0)}));
            testhost::send_message(x, "vertex");
            EXPECT_EQ(events_with_messages(), (Lines{E(line)}));
        }
        // Enough points after the jump: the fit of them alone, as an object
        // given only those finds it.
        t_object *fresh = make(cls, {"-halflife", 1});
        std::vector<std::pair<double, double>> after = {{45, 1}, {45, 2}};
        if (quad)
            after.push_back({45.5, 2});
        after.push_back({46, 0});
        after.push_back({46.5, 1});
        points(fresh, after);
        const Lines f = events();
        points(x, {{46, 0}, {46.5, 1}});
        const Lines got = events();
        // The last fit, past the count and range the two differ in.
        ASSERT_GE(got.size(), 3u);
        const Lines want_fit(f.end() - (quad ? 4 : 3), f.end());
        const Lines got_fit(got.end() - (quad ? 4 : 3), got.end());
        EXPECT_EQ(got_fit, want_fit);
        EXPECT_EQ(got[got.size() - (quad ? 7 : 6)], O("size", quad ? 10 : 9));
        // A point more than 40 half-lives below the largest x is counted
        // and widens the range, but leaves the fit as it was.
        testhost::send_list(x, {-100, 50});
        const Lines back = events();
        ASSERT_EQ(back.size(), quad ? 7u : 6u);
        EXPECT_EQ(back[0], O("size", quad ? 11 : 10));
        EXPECT_EQ(back[2], O("min", -100));
        EXPECT_EQ(Lines(back.end() - (quad ? 4 : 3), back.end()), want_fit);
    }
}

// Far more points than anyone keeps: the half-life a tenth of the spacing
// (every point weighs 2^-10 of the next), y the same as the reference's
// from some point on, so that sums of y decay by 2^-10 a point with
// nothing added: no sum ever becomes subnormal or stops being finite.
TEST_F(Halflife, NoSubnormalSums)
{
    quadfit::sums s{};
    sf_halflife h{};
    h.T = 0.1f;
    t_float x_max = 0;
    int subnormal = 0;
    for (int i = 0; i < 200000; i++) {
        const t_float x = (t_float)i;
        halflife_take(h, s, x, i < 10 ? (t_float)i : 0, (uint64_t)i, x_max);
        x_max = x;
        for (sf_real v : {s.n, s.u, s.u2, s.u3, s.u4, s.v, s.v2, s.uv, s.u2v}) {
            const double d = (double)v;
            ASSERT_TRUE(std::isfinite(d));
            subnormal += std::fpclassify(d) == FP_SUBNORMAL;
        }
    }
    EXPECT_EQ(subnormal, 0);
}

} // namespace
