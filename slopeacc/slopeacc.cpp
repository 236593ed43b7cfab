// slopeacc: least-squares line y = a + b*x through every point received
// since creation or the last clear.
//
// Inlet:   list x y   adds the point and reports
//          bang, "clear"  forgets every point
// Outlets, left to right: a, b, rms residual, min x, max x, count.
// For each point: count; from the second point on, max x and min x; then
// a, b and the residual, or the line "slopeacc: x is constant - function is
// undefined" when every x is the same.
// Creation: any argument switches to transposed output: the x-range as plus
// and minus its half-width, and a as the mean of y.
// Refused with a console line, changing nothing: a list that is not two
// numbers, and a point that is not finite.
#include "../common/cumulative.h"
#include "../common/linefit.h"

static t_class *slopeacc_class;

struct t_slopeacc {
    t_object x_obj;
    t_outlet *out_a;
    t_outlet *out_b;
    t_outlet *out_err;
    t_outlet *out_min;
    t_outlet *out_max;
    t_outlet *out_size;
    long double B_0, B_1, ERR;
    long double MIN_X, MAX_X;
    t_float SIZE;
    long double Syy, Sxx, Sxy;
    long double Ey2, Ex2, Exy, Ex, Ey;
    int32_t transpose;
    long double xval, yval;
    uint64_t NPOINTS;  // exact count behind SIZE
    uint32_t CHANGES;  // feedback guard (streamfit.h)
    t_float X_REF, Y_REF;      // the sums' reference, a host float
    int32_t HAS_REF;
};

namespace {

struct slopeacc_params {
    static constexpr const char *name = "slopeacc";
    static constexpr const char *const_line =
        "slopeacc: x is constant - function is undefined";
    static constexpr uint64_t threshold = 2;
    static void add(t_slopeacc *x) { E_add(x); }
    static void take(t_slopeacc *) {}
    static void fit(t_slopeacc *x, uint32_t gen)
    {
        E_calc(x, (long double)x->NPOINTS, gen);
    }
    static void reset(t_slopeacc *x) { line_reset(x); }
    static void follow(t_slopeacc *x)
    {
        line_follow(x, (long double)x->NPOINTS);
    }
};

// The handlers, as the class registers them.
constexpr auto slopeacc_list = cumulative_list<slopeacc_params, t_slopeacc>;
constexpr auto slopeacc_clear = cumulative_clear<slopeacc_params, t_slopeacc>;

// The destructor: the record is the whole state, nothing to free.
void slopeacc_free(t_slopeacc *) {}

} // namespace

SF_EXPORT void *slopeacc_new(t_symbol *, int argc, t_atom *)
{
    t_slopeacc *x = (t_slopeacc *)pd_new(slopeacc_class);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    cumulative_create<slopeacc_params>(x, argc);
    return x;
}

SF_EXPORT void slopeacc_setup(void)
{
    slopeacc_class = class_new(gensym("slopeacc"), sf_newmethod(slopeacc_new),
                               (t_method)slopeacc_free, sizeof(t_slopeacc),
                               CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addlist(slopeacc_class, slopeacc_list);
    class_addbang(slopeacc_class, slopeacc_clear);
    class_addmethod(slopeacc_class, (t_method)slopeacc_clear,
                    gensym("clear"), A_NULL);
}
