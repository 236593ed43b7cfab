// sfprobe: times one message and the scheduler ticks after it, in the real
// Pd, for bench/pd_latency.py. Built only for the benchmarks.
//
//   rss LABEL
//       posts "LABEL: rss KB", the process's resident size now.
//   run LABEL IDLE AFTER CLOCKS RECEIVER SELECTOR [ARG...]
//       times IDLE scheduler ticks, then, at the start of the next tick
//       (from a clock, as a [delay] would send it), sends SELECTOR ARG... to
//       RECEIVER and times that message, then times AFTER more ticks. With
//       CLOCKS > 0, that many other clocks are set, one tick before, to go
//       off at the same logical time as the message, after it. Then posts
//       "LABEL: msg US idle US worst US at K sum US rss KB" (idle: the median
//       tick before; worst: the longest tick after the message, K counting
//       from 1, the first being the rest of the message's own tick; sum: the
//       time above idle of all ticks after; rss: the resident size one
//       second of ticks after the message) and bangs its outlet.
//
// Creation: [sfprobe CLOCKS], CLOCKS the most other clocks a run sets
// (default 1000). IDLE + AFTER is at most PROBE_TICKS.
//
// A tick is timed from the probe's own clock, which goes off once a tick
// (every 64 samples), at its start. Everything the probe needs is taken at
// creation: memory taken after an object was filled would sit above its
// blocks in the heap and keep the system from taking them back.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "benchext.h"

static t_class *sfprobe_class;

namespace {

constexpr int PROBE_TICKS = 8192;
constexpr int PROBE_ARGS = 16;

} // namespace

struct t_sfprobe {
    t_object x_obj;
    t_outlet *out_done;
    t_clock *tick;
    t_clock **others;
    int nothers, maxothers;
    t_symbol *label, *receiver, *selector;
    int argc;
    t_atom *argv;
    int idle, after, count, rss_tick;
    double *stamps; // idle + 1 + after tick starts
    double msg_start, msg_end, rss_cost;
    long rss;
    int busy;
};

namespace {

void sfprobe_nothing(t_sfprobe *) {}

void sfprobe_finish(t_sfprobe *x)
{
    std::vector<double> idle;
    for (int k = 0; k + 1 < x->idle; k++)
        idle.push_back(x->stamps[k + 1] - x->stamps[k]);
    std::sort(idle.begin(), idle.end());
    const double id = idle.empty() ? 0 : idle[idle.size() / 2];
    double worst = 0, sum = 0, prev = x->msg_end;
    int at = 0;
    for (int k = 0; k < x->after; k++) {
        const double t = x->stamps[x->idle + 1 + k];
        double dt = t - prev;
        if (k == x->rss_tick)
            dt -= x->rss_cost;
        prev = t;
        if (dt > worst) {
            worst = dt;
            at = k + 1;
        }
        if (dt > id)
            sum += dt - id;
    }
    post("%s: msg %.3f idle %.3f worst %.3f at %d sum %.3f rss %ld",
         x->label->s_name, x->msg_end - x->msg_start, id, worst, at, sum,
         x->rss);
    x->busy = 0;
    outlet_bang(x->out_done);
}

// Once a tick, at its start.
void sfprobe_tick(t_sfprobe *x)
{
    const double now = bench_now_us();
    x->stamps[x->count++] = now;
    if (x->count == x->idle + 1) {
        // The message's tick.
        clock_delay(x->tick, 1);
        x->msg_start = bench_now_us();
        if (x->receiver->s_thing)
            pd_typedmess(x->receiver->s_thing, x->selector, x->argc, x->argv);
        else
            pd_error(x, "sfprobe: nothing is named %s", x->receiver->s_name);
        x->msg_end = bench_now_us();
        return;
    }
    if (x->count == x->idle + 1 + x->rss_tick) {
        // Reading the resident size takes a while: the tick is timed
        // without it.
        x->rss = bench_rss_kb();
        x->rss_cost = bench_now_us() - now;
    }
    if (x->count == x->idle + 1 + x->after) {
        sfprobe_finish(x);
        return;
    }
    clock_delay(x->tick, 1);
    if (x->count == x->idle) {
        // The tick before the message's: the other clocks go off after the
        // probe's own at the message's time.
        for (int i = 0; i < x->nothers; i++)
            clock_delay(x->others[i], 1);
    }
}

void sfprobe_run(t_sfprobe *x, t_symbol *, int argc, t_atom *argv)
{
    if (x->busy) {
        pd_error(x, "sfprobe: a run is under way");
        return;
    }
    if (argc < 6 || argv[0].a_type != A_SYMBOL || argv[4].a_type != A_SYMBOL
        || argv[5].a_type != A_SYMBOL) {
        pd_error(x, "sfprobe: run LABEL IDLE AFTER CLOCKS RECEIVER SELECTOR "
                    "[ARG...]");
        return;
    }
    const int idle = (int)atom_getfloat(argv + 1);
    const int after = (int)atom_getfloat(argv + 2);
    const int others = (int)atom_getfloat(argv + 3);
    if (idle < 2 || after < 1 || idle + after + 1 > PROBE_TICKS
        || others < 0 || others > x->maxothers || argc - 6 > PROBE_ARGS) {
        pd_error(x, "sfprobe: at least 2 idle ticks, at most %d ticks, %d "
                    "clocks and %d arguments",
                 PROBE_TICKS - 1, x->maxothers, PROBE_ARGS);
        return;
    }
    x->label = argv[0].a_w.w_symbol;
    x->idle = idle;
    x->after = after;
    x->nothers = others;
    x->receiver = argv[4].a_w.w_symbol;
    x->selector = argv[5].a_w.w_symbol;
    x->argc = argc - 6;
    std::copy(argv + 6, argv + argc, x->argv);
    // One second of ticks: the sample rate over 64.
    x->rss_tick = std::min(x->after, (int)(sys_getsr() / 64 + 1));
    x->rss = -1;
    x->count = 0;
    x->busy = 1;
    clock_delay(x->tick, 1);
}

void sfprobe_rss(t_sfprobe *, t_symbol *label)
{
    post("%s: rss %ld", label->s_name, bench_rss_kb());
}

void *sfprobe_new(t_floatarg clocks)
{
    t_sfprobe *x = (t_sfprobe *)pd_new(sfprobe_class);
    x->out_done = outlet_new(&x->x_obj, gensym("bang"));
    x->tick = clock_new(x, (t_method)sfprobe_tick);
    clock_setunit(x->tick, 64, 1);
    x->maxothers = clocks > 0 ? (int)clocks : 1000;
    x->others = (t_clock **)std::calloc(x->maxothers, sizeof(t_clock *));
    for (int i = 0; i < x->maxothers; i++) {
        x->others[i] = clock_new(x, (t_method)sfprobe_nothing);
        clock_setunit(x->others[i], 64, 1);
    }
    x->stamps = (double *)std::calloc(PROBE_TICKS, sizeof(double));
    x->argv = (t_atom *)std::calloc(PROBE_ARGS, sizeof(t_atom));
    return x;
}

void sfprobe_free(t_sfprobe *x)
{
    clock_free(x->tick);
    for (int i = 0; i < x->maxothers; i++)
        clock_free(x->others[i]);
    std::free(x->others);
    std::free(x->stamps);
    std::free(x->argv);
}

} // namespace

BENCH_EXPORT void sfprobe_setup(void)
{
    sfprobe_class = class_new(gensym("sfprobe"), bench_newmethod(sfprobe_new),
                              (t_method)sfprobe_free, sizeof(t_sfprobe),
                              CLASS_DEFAULT, A_DEFFLOAT, A_NULL);
    class_addmethod(sfprobe_class, (t_method)sfprobe_run, gensym("run"),
                    A_GIMME, A_NULL);
    class_addmethod(sfprobe_class, (t_method)sfprobe_rss, gensym("rss"),
                    A_SYMBOL, A_NULL);
}
