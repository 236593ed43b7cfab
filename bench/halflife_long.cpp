// Long streams through quadacc and slopeacc with a half-life (make
// bench-halflife): N points (10^8 by default) at x = 0, 1, 2, ... as host
// floats (past 2^24 several points share an x, as time stamps in 32-bit
// floats do: x moves on by 8 at a time near 10^8), y a slow wave with
// noise. For half-lives of 1, 100 and 10^4 it prints the
// time per point in each tenth of the stream, whether any value sent was
// not finite, and how far the last fit is from the exact weighted
// least-squares fit of the same points (those whose weight is above
// 2^-64; the rest cannot show in the sums), in long double, as a fraction
// of the scale of the points that weigh at least 2^-20:
//     halflife_long [N]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streamfit_objects.h"
#include "../tests/unit/weighted_fit.h"

namespace {

float x_of(long i) { return (float)i; }

float y_of(long i)
{
    const double t = (double)i;
    return (float)(std::sin(t * 1e-4) * 3 + 0.1 * std::sin(t * 1.7) + 1e-7 * (double)(i % 1000));
}

// The numbers of the last message "sel ..." among the events.
std::vector<double> last_message(const std::vector<testhost::Event> &ev, const char *sel)
{
    const std::string head = std::string(sel) + " ";
    for (auto it = ev.rbegin(); it != ev.rend(); ++it)
        if (it->kind == testhost::Event::Message && it->text.rfind(head, 0) == 0) {
            std::vector<double> out;
            const char *p = it->text.c_str() + head.size();
            char *end;
            for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
                out.push_back(v);
                p = end;
            }
            return out;
        }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 100000000L;
    load_all();
    std::printf("%ld points at x = 0, 1, 2, ... (32-bit floats), y a wave with noise\n", n);
    for (const char *cls : {"quadacc", "slopeacc"}) {
        const bool quad = cls[0] == 'q';
        for (double T : {1.0, 100.0, 10000.0}) {
            testhost::set_recording(false);
            t_object *x = testhost::create(cls, {"-halflife", T});
            bool finite = true;
            testhost::connect(x, 0, [&finite](t_float v) { finite = finite && std::isfinite(v); });
            std::vector<double> tenth_ns;
            t_atom point[2];
            auto t0 = std::chrono::steady_clock::now();
            const long step = n / 10 > 0 ? n / 10 : 1;
            for (long i = 0; i < n; i++) {
                if (i == n - 1) {
                    testhost::set_recording(true);
                    testhost::clear_events();
                    testhost::send_message(x, "follow", {1});
                }
                SETFLOAT(&point[0], x_of(i));
                SETFLOAT(&point[1], y_of(i));
                testhost::send_list_atoms(x, 2, point);
                if ((i + 1) % step == 0) {
                    const auto t1 = std::chrono::steady_clock::now();
                    tenth_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count()
                                       / (double)step);
                    t0 = t1;
                }
            }
            const std::vector<testhost::Event> ev = testhost::take_events();
            const std::vector<double> fit = last_message(ev, "fit");
            const std::vector<double> eval = last_message(ev, "eval");
            // The exact fit of the points that can still show.
            std::vector<WPoint> pts;
            const long double x_max = x_of(n - 1);
            for (long i = n - 1; i >= 0; i--) {
                const long double w = std::exp2(-(x_max - x_of(i)) / (long double)(float)T);
                if (w < 0x1p-64L)
                    break;
                pts.push_back({x_of(i), y_of(i), w});
            }
            const WFit e = weighted_fit(pts, quad);
            long double lo = x_max, ylo = INFINITY, yhi = -INFINITY;
            for (const WPoint &p : pts)
                if (p.w >= 0x1p-20L) {
                    lo = std::min(lo, p.x);
                    ylo = std::min(ylo, p.y);
                    yhi = std::max(yhi, p.y);
                }
            const long double spread = std::max<long double>(yhi - ylo, 1e-3L);
            double curve = -1, y_err = -1;
            if (fit.size() == (quad ? 4u : 3u) && eval.size() >= 2) {
                const long double a = fit[0], b = fit[1], c = quad ? fit[2] : 0;
                const long double eb = e.B + 2 * e.C * (0 - e.m), ea = value(e, 0), ec = e.C;
                curve = 0;
                for (int k = 0; k <= 16; k++) {
                    const long double t = lo + (x_max - lo) * k / 16;
                    const long double den = std::fabs(ea) + std::fabs(eb) * t + std::fabs(ec) * t * t
                                            + spread;
                    curve = std::max(curve, (double)(std::fabs((a - ea) + (b - eb) * t + (c - ec) * t * t)
                                                     / den));
                }
                const long double X = (float)eval[0];
                y_err = (double)(std::fabs(eval[1] - value(e, X)) / (spread + std::fabs(value(e, X))));
            }
            std::printf("[%s -halflife %g] ns per point by tenths:", cls, T);
            for (double v : tenth_ns)
                std::printf(" %.0f", v);
            std::printf("\n    every value sent finite: %s; ", finite ? "yes" : "NO");
            if (curve < 0)
                std::printf("no fit after the last point\n");
            else
                std::printf("the last fit: curve off by %.2g, eval at the newest x off by %.2g "
                            "(of the scale)\n", curve, y_err);
            testhost::destroy(x);
            testhost::run_ticks(1 << 20);
            testhost::clear_events();
        }
    }
    return 0;
}
