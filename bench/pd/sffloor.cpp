// sffloor: reads a point as the fit objects read it and sends what quadwin
// sends for it, constants in place of the results: count, max x, min x, a,
// b, c, rms, each to its own outlet in quadwin's order, then the same as one
// "fit a b c rms" message on the rightmost outlet. [sffloor 7] has
// slopewin's outlets instead (no c). What a fit object costs beyond it is
// its arithmetic and its bookkeeping; bench/bench_pd.py sets them side by
// side. Built only for the benchmarks.
#include <cmath>

#include "benchext.h"

static t_class *sffloor_class;

struct t_sffloor {
    t_object x_obj;
    t_outlet *out_a, *out_b, *out_c, *out_err, *out_min, *out_max, *out_size;
    t_outlet *out_fit;
    t_symbol *sym_fit;
    int quad;
};

namespace {

void sffloor_list(t_sffloor *x, t_symbol *, int argc, t_atom *argv)
{
    if (argc < 2 || argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT) {
        pd_error(x, "sffloor: needs a list of two numbers: x y");
        return;
    }
    const t_float fx = argv[0].a_w.w_float, fy = argv[1].a_w.w_float;
    if (!std::isfinite(fx) || !std::isfinite(fy)) {
        pd_error(x, "sffloor: point ignored: x and y must be finite numbers");
        return;
    }
    outlet_float(x->out_size, 100);
    outlet_float(x->out_max, 1);
    outlet_float(x->out_min, -1);
    outlet_float(x->out_a, 0.5);
    outlet_float(x->out_b, 0.25);
    if (x->quad)
        outlet_float(x->out_c, 0.125);
    outlet_float(x->out_err, 0.0625);
    t_atom fit[4];
    int n = 0;
    SETFLOAT(&fit[n], 0.5); n++;
    SETFLOAT(&fit[n], 0.25); n++;
    if (x->quad) {
        SETFLOAT(&fit[n], 0.125); n++;
    }
    SETFLOAT(&fit[n], 0.0625); n++;
    outlet_anything(x->out_fit, x->sym_fit, n, fit);
}

void *sffloor_new(t_floatarg outlets)
{
    t_sffloor *x = (t_sffloor *)pd_new(sffloor_class);
    x->quad = outlets == 7 ? 0 : 1;
    x->out_a = outlet_new(&x->x_obj, gensym("float"));
    x->out_b = outlet_new(&x->x_obj, gensym("float"));
    if (x->quad)
        x->out_c = outlet_new(&x->x_obj, gensym("float"));
    x->out_err = outlet_new(&x->x_obj, gensym("float"));
    x->out_min = outlet_new(&x->x_obj, gensym("float"));
    x->out_max = outlet_new(&x->x_obj, gensym("float"));
    x->out_size = outlet_new(&x->x_obj, gensym("float"));
    x->out_fit = outlet_new(&x->x_obj, 0);
    x->sym_fit = gensym("fit");
    return x;
}

} // namespace

BENCH_EXPORT void sffloor_setup(void)
{
    sffloor_class = class_new(gensym("sffloor"), bench_newmethod(sffloor_new),
                              0, sizeof(t_sffloor), CLASS_DEFAULT, A_DEFFLOAT,
                              A_NULL);
    class_addlist(sffloor_class, sffloor_list);
}
