// sftimer: passes every message of its left inlet on to its outlet and
// times that call (what the objects below it do with the message), for
// bench/pd_latency.py. Built only for the benchmarks.
//
// Right inlet: symbol LABEL  posts "LABEL: count N worst US index I mean US
//                            over20 K" for the messages since the last
//                            report (I counts from 0 there, K the messages
//                            above 20 us), then starts over.
#include <cstdint>

#include "benchext.h"

static t_class *sftimer_class;

struct t_sftimer {
    t_object x_obj;
    t_outlet *out;
    uint64_t count, worst_index, over20;
    double worst, total;
};

namespace {

void sftimer_take(t_sftimer *x, double t0)
{
    const double dt = bench_now_us() - t0;
    if (dt > x->worst) {
        x->worst = dt;
        x->worst_index = x->count;
    }
    if (dt > 20)
        x->over20 += 1;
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
    return x;
}

} // namespace

BENCH_EXPORT void sftimer_setup(void)
{
    sftimer_class = class_new(gensym("sftimer"), bench_newmethod(sftimer_new),
                              0, sizeof(t_sftimer), CLASS_DEFAULT, A_NULL);
    class_addanything(sftimer_class, sftimer_anything);
    class_addlist(sftimer_class, sftimer_list);
    class_addfloat(sftimer_class, sftimer_float);
    class_addmethod(sftimer_class, (t_method)sftimer_report, gensym("report"),
                    A_SYMBOL, A_NULL);
}
