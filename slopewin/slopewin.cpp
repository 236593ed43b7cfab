// slopewin: least-squares line y = a + b*x through the last N points
// received.
//
// Left inlet:  list x y   adds the point (dropping the oldest once N are
//                         held) and reports
//              bang       empties the window
//              size n     sets N; the oldest surplus points leave at once
// Right inlet: float n    the same as "size" n
// Outlets, left to right: a, b, rms residual, min x, max x, count.
// For each point: count (sent before the point is stored); from two points
// on, max x and min x; then a, b and the residual, or the line
// "slopewin: x is constant - function is undefined" when every x held is
// the same. A "size" that drops points sends the new x-range only.
// Creation: [slopewin N] with N >= 2 (default 2); any second argument
// switches to transposed output: the x-range as plus and minus its
// half-width, and a as the mean of y.
// Capacity: below 2 (or NaN) gives "slopewin: buffer size set to minimum = 2"
// and 2; a fraction is dropped; above 16777216 it is lowered to 16777216
// with a console line.
// Refused with a console line, changing nothing: a list that is not two
// numbers, a point that is not finite, a point whose node cannot be
// allocated.
#include "../common/linefit.h"
#include "../common/pointwin.h"

static t_class *slopewin_class;

struct t_slopewin {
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
    t_float BUFF_SIZE;
    node *head;
    node *tail;
    int32_t transpose;
    long double xval, yval;
    uint32_t CHANGES;  // feedback guard (streamfit.h)
    t_float X_REF, Y_REF;      // the sums' reference, a host float
    int32_t HAS_REF;
    uint64_t SUM_UPDATES;      // adds and subtracts since rebuilt
    int32_t SUMS_STALE;        // an eviction outweighed the rest
    node *min_wedge, *max_wedge; // x-range wedges (pointwin.h)
};

namespace {

struct slopewin_params {
    static constexpr const char *name = "slopewin";
    static constexpr t_float minimum = 2;
    static constexpr const char *minimum_line =
        "slopewin: buffer size set to minimum = 2";
    static constexpr const char *const_line =
        "slopewin: x is constant - function is undefined";
    static void add(t_slopewin *x) { E_add(x); }
    static void remove(t_slopewin *x) { E_subtract(x); }
    static void replace(t_slopewin *x, long double ox, long double oy)
    {
        E_replace(x, ox, oy);
    }
    static void take(t_slopewin *) {}
    static void fit(t_slopewin *x, uint32_t gen)
    {
        E_calc(x, (long double)x->SIZE, gen);
    }
    static void reset(t_slopewin *x) { line_reset(x); }
    static void rebase(t_slopewin *x, long double rx, long double ry)
    {
        line_rebase(x, rx, ry);
    }
};

// The handlers, as the class registers them.
constexpr auto slopewin_list = window_list<slopewin_params, t_slopewin>;
constexpr auto slopewin_bufsize = window_resize<slopewin_params, t_slopewin>;
constexpr auto slopewin_clear = window_clear<slopewin_params, t_slopewin>;
constexpr auto slopewin_free = window_release<t_slopewin>; // also the destructor

} // namespace

SF_EXPORT void *slopewin_new(t_symbol *, int argc, t_atom *argv)
{
    t_slopewin *x = (t_slopewin *)pd_new(slopewin_class);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    window_create<slopewin_params>(x, argc, argv);
    return x;
}

SF_EXPORT void slopewin_setup(void)
{
    slopewin_class = class_new(gensym("slopewin"), sf_newmethod(slopewin_new),
                               (t_method)slopewin_free, sizeof(t_slopewin),
                               CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addbang(slopewin_class, slopewin_clear);
    class_addlist(slopewin_class, slopewin_list);
    class_addmethod(slopewin_class, (t_method)slopewin_bufsize,
                    gensym("size"), A_DEFFLOAT, A_NULL);
}
