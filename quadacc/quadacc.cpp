// quadacc: least-squares parabola y = a + b*x + c*x^2 through every point
// received since creation or the last clear.
//
// Inlet:   list x y   adds the point and reports
//          bang, "clear"  forgets every point
// Outlets, left to right: a, b, c, rms residual, min x, max x, count.
// For each point: count; from the third point on, max x and min x; then
// a, b, c and the residual, or nothing when fewer than three distinct x
// values have arrived, or the line "quadacc: x is constant - function is
// undefined" when every x is the same.
// Creation: any argument switches to transposed output: the x-range as plus
// and minus its half-width, a and b about the middle of the x-range.
// Refused with a console line, changing nothing: a list that is not two
// numbers, and a point that is not finite.
#include "../common/cumulative.h"
#include "../common/quadfit.h"

static t_class *quadacc_class;

struct t_quadacc {
    t_object x_obj;
    t_outlet *out_a;
    t_outlet *out_b;
    t_outlet *out_c;
    t_outlet *out_err;
    t_outlet *out_min;
    t_outlet *out_max;
    t_outlet *out_size;
    long double B_0, B_1, B_2;
    long double ERR;
    long double MIN_X, MAX_X;
    t_float SIZE;
    long double Szz, Syy, Sxx, Szy, Szx, Sxy;
    long double Ez2, Ey2, Ex2, Ezy, Ezx, Exy, Ex, Ey;
    int32_t transpose;
    long double xval, yval;
    uint64_t NPOINTS;                     // exact count behind SIZE
    uint64_t SEQ, DIFF_SEQ, THIRD_SEQ;    // distinct-x tracking (quadfit.h)
    t_float LAST_X, DIFF_X;               // host floats: stored exactly
    uint32_t CHANGES;                     // feedback guard (streamfit.h)
    t_float X_REF, Y_REF;                 // the sums' reference, a host float
    int32_t HAS_REF;
};

namespace {

void quadacc_calc(t_quadacc *x, uint32_t gen)
{
    if (quad_three_x_since(x, 1))
        E_calc(x, (long double)x->NPOINTS, gen);
}

struct quadacc_params {
    static constexpr const char *name = "quadacc";
    static constexpr const char *const_line =
        "quadacc: x is constant - function is undefined";
    static constexpr uint64_t threshold = 3;
    static void add(t_quadacc *x) { E_add(x); }
    static void take(t_quadacc *x) { quad_track_x(x); }
    static void fit(t_quadacc *x, uint32_t gen) { quadacc_calc(x, gen); }
    static void reset(t_quadacc *x) { quad_reset(x); }
    static void follow(t_quadacc *x)
    {
        quad_follow(x, (long double)x->NPOINTS);
    }
};

// The handlers, as the class registers them.
constexpr auto quadacc_list = cumulative_list<quadacc_params, t_quadacc>;
constexpr auto quadacc_clear = cumulative_clear<quadacc_params, t_quadacc>;

// The destructor: the record is the whole state, nothing to free.
void quadacc_free(t_quadacc *) {}

} // namespace

SF_EXPORT void *quadacc_new(t_symbol *, int argc, t_atom *)
{
    t_quadacc *x = (t_quadacc *)pd_new(quadacc_class);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_c, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    cumulative_create<quadacc_params>(x, argc);
    return x;
}

SF_EXPORT void quadacc_setup(void)
{
    quadacc_class = class_new(gensym("quadacc"), sf_newmethod(quadacc_new),
                              (t_method)quadacc_free, sizeof(t_quadacc),
                              CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addlist(quadacc_class, quadacc_list);
    class_addbang(quadacc_class, quadacc_clear);
    class_addmethod(quadacc_class, (t_method)quadacc_clear, gensym("clear"),
                    A_NULL);
}
