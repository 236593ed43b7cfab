// quadwin: least-squares parabola y = a + b*x + c*x^2 through the last N
// points received.
//
// Left inlet:  list x y   adds the point (dropping the oldest once N are
//                         held) and reports
//              bang       empties the window
//              size n     sets N; the oldest surplus points leave at once
// Right inlet: float n    the same as "size" n
// Outlets, left to right: a, b, c, rms residual, min x, max x, count.
// For each point: count (sent before the point is stored); from three
// points on, max x and min x; then a, b, c and the residual, or nothing while
// the window holds fewer than three distinct x values, or the line
// "quadwin: x is constant - function is undefined" when they are all equal.
// A "size" that drops points sends the new x-range only.
// Creation: [quadwin N] with N >= 3 (default 3); any second argument
// switches to transposed output: the x-range as plus and minus its
// half-width, a and b about the middle of the x-range.
// Capacity: below 3 (or NaN) gives "quadwin: buffer size set to minimum = 3"
// and 3; a fraction is dropped (3.7 gives 3); above 16777216 it is lowered
// to 16777216 with a console line.
// Refused with a console line, changing nothing: a list that is not two
// numbers, a point that is not finite, a point whose node cannot be
// allocated.
#include "../common/pointwin.h"
#include "../common/quadfit.h"

static t_class *quadwin_class;

struct t_quadwin {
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
    t_float BUFF_SIZE;
    node *head;
    node *tail;
    int32_t transpose;
    long double xval, yval;
    uint64_t SEQ, DIFF_SEQ, THIRD_SEQ;    // distinct-x tracking (quadfit.h)
    t_float LAST_X, DIFF_X;               // host floats: stored exactly
    uint32_t CHANGES;                     // feedback guard (streamfit.h)
    t_float X_REF, Y_REF;                 // the sums' reference, a host float
    int32_t HAS_REF;
    uint64_t SUM_UPDATES;                 // adds and subtracts since rebuilt
    int32_t SUMS_STALE;                   // an eviction outweighed the rest
    node *min_wedge, *max_wedge;          // x-range wedges (pointwin.h)
};

namespace {

struct quadwin_params {
    static constexpr const char *name = "quadwin";
    static constexpr t_float minimum = 3;
    static constexpr const char *minimum_line =
        "quadwin: buffer size set to minimum = 3";
    static constexpr const char *const_line =
        "quadwin: x is constant - function is undefined";
    static void add(t_quadwin *x) { E_add(x); }
    static void remove(t_quadwin *x) { E_subtract(x); }
    static void replace(t_quadwin *x, long double ox, long double oy)
    {
        E_replace(x, ox, oy);
    }
    static void take(t_quadwin *x) { quad_track_x(x); }
    static void fit(t_quadwin *x, uint32_t gen)
    {
        // The window holds points SEQ - SIZE + 1 to SEQ.
        if (quad_three_x_since(x, x->SEQ - (uint64_t)x->SIZE + 1))
            E_calc(x, (long double)x->SIZE, gen);
    }
    static void reset(t_quadwin *x) { quad_reset(x); }
    static void rebase(t_quadwin *x, long double rx, long double ry)
    {
        quad_rebase(x, rx, ry);
    }
};

// The handlers, as the class registers them.
constexpr auto quadwin_list = window_list<quadwin_params, t_quadwin>;
constexpr auto quadwin_bufsize = window_resize<quadwin_params, t_quadwin>;
constexpr auto quadwin_clear = window_clear<quadwin_params, t_quadwin>;
constexpr auto quadwin_free = window_release<t_quadwin>; // also the destructor

} // namespace

SF_EXPORT void *quadwin_new(t_symbol *, int argc, t_atom *argv)
{
    t_quadwin *x = (t_quadwin *)pd_new(quadwin_class);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_c, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    window_create<quadwin_params>(x, argc, argv);
    return x;
}

SF_EXPORT void quadwin_setup(void)
{
    quadwin_class = class_new(gensym("quadwin"), sf_newmethod(quadwin_new),
                              (t_method)quadwin_free, sizeof(t_quadwin),
                              CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addbang(quadwin_class, quadwin_clear);
    class_addlist(quadwin_class, quadwin_list);
    class_addmethod(quadwin_class, (t_method)quadwin_bufsize, gensym("size"),
                    A_DEFFLOAT, A_NULL);
}
