// sftimer: passes every message of its left inlet on to its outlet and
// times that call (what the objects below it do with the message), for
// bench/pd_latency.py. Built only for the benchmarks.
//
// Right inlet: symbol LABEL  posts "LABEL: slow I US" for each of the
//                            first TIMER_SLOW messages above 20 us since the
//                            last report (I counts from 0 there), then
//                            "LABEL: count N worst US index I mean US
//                            over20 K" (K: the messages above 20 us), and
//                            starts over.
// The list of slow messages is taken at creation, so that nothing is
// allocated while the objects behind the timer are filled. The script lines
// the lists of identical runs up, so that a message counts with the fastest
// of its times.
#include <cstdint>
#include <cstdlib>

#include "benchext.h"

static t_class *sftimer_class;

namespace {

constexpr uint64_t TIMER_SLOW = 20000;

struct timer_slow {
    uint64_t index;
    double us;
};

} // namespace

struct t_sftimer {
    t_object x_obj;
    t_outlet *out;
    uint64_t count, worst_index, over20;
    double worst, total;
    timer_slow *slow; // TIMER_SLOW of them
};

namespace {

void sftimer_take(t_sftimer *x, double t0)
{
    const double dt = bench_now_us() - t0;
    if (dt > x->worst) {
        x->worst = dt;
        x->worst_index = x->count;
    }
    if (dt > 20) {
        if (x->over20 < TIMER_SLOW)
            x->slow[x->over20] = {x->count, dt};
        x->over20 += 1;
    }
    x->total += dt;
    x->count += 1;
}

void sftimer_anything(t_sftimer *x, t_symbol *s, int argc, t_atom *argv)
{
    const double t0 = bench_now_us();
    outlet_anything(x->out, s, argc, argv);
    sftimer_take(x, t0);
}

void sftimer_list(t_sftimer *x, t_symbol *s, int argc, t_atom *argv)
{
    const double t0 = bench_now_us();
    outlet_list(x->out, s, argc, argv);
    sftimer_take(x, t0);
}

void sftimer_float(t_sftimer *x, t_floatarg f)
{
    const double t0 = bench_now_us();
    outlet_float(x->out, f);
    sftimer_take(x, t0);
}

void sftimer_report(t_sftimer *x, t_symbol *label)
{
    for (uint64_t k = 0; k < x->over20 && k < TIMER_SLOW; k++)
        post("%s: slow %llu %.3f", label->s_name,
             (unsigned long long)x->slow[k].index, x->slow[k].us);
    post("%s: count %llu worst %.3f index %llu mean %.4f over20 %llu",
         label->s_name, (unsigned long long)x->count, x->worst,
         (unsigned long long)x->worst_index,
         x->count ? x->total / (double)x->count : 0.0,
         (unsigned long long)x->over20);
    x->count = x->worst_index = x->over20 = 0;
    x->worst = x->total = 0;
}

void *sftimer_new()
{
    t_sftimer *x = (t_sftimer *)pd_new(sftimer_class);
    x->out = outlet_new(&x->x_obj, 0);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("symbol"), gensym("report"));
    x->slow = (timer_slow *)std::calloc(TIMER_SLOW, sizeof(timer_slow));
    return x;
}

void sftimer_free(t_sftimer *x) { std::free(x->slow); }

} // namespace

BENCH_EXPORT void sftimer_setup(void)
{
    sftimer_class = class_new(gensym("sftimer"), bench_newmethod(sftimer_new),
                              (t_method)sftimer_free, sizeof(t_sftimer),
                              CLASS_DEFAULT, A_NULL);
    class_addanything(sftimer_class, sftimer_anything);
    class_addlist(sftimer_class, sftimer_list);
    class_addfloat(sftimer_class, sftimer_float);
    class_addmethod(sftimer_class, (t_method)sftimer_report, gensym("report"),
                    A_SYMBOL, A_NULL);
}
