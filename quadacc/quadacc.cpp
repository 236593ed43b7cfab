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
#include "../common/send.h"
#include "../common/streamfit.h"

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
    uint64_t SEQ, DIFF_SEQ, THIRD_SEQ;    // distinct-x tracker (quadfit.h)
    t_float LAST_X, DIFF_X;               // host floats: stored exactly
    uint32_t CHANGES;                     // feedback guard (send.h)
    t_float X_REF, Y_REF;                 // the sums' reference, a host float
    int32_t HAS_REF;
};

namespace {

// The x-range of every point since the last clear, with the point just
// counted.
void quadacc_minmax(t_quadacc *x) { cumulative_range(x); }

// The fit, once at least three distinct x values have arrived; nothing
// while there are only two.
void quadacc_calc(t_quadacc *x, uint32_t gen)
{
    if (quadfit::three_x_since(x, 1))
        quadfit::E_calc(x, (long double)x->NPOINTS, gen);
}

// A point: the count, from three points on the x-range, then the constant-x
// line, nothing (fewer than three distinct x values) or the fit.
void quadacc_list(t_quadacc *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, "quadacc", argc, argv, &fx, &fy))
        return;

    // The whole change happens before anything is sent, so a message that
    // comes back through a feedback connection finds a consistent object.
    x->xval = fx;
    x->yval = fy;
    quadfit::E_add(x);
    quadfit::track_x(x);
    cumulative_count(x);
    if (cumulative_follow_due(x))
        quadfit::follow(x, (long double)x->NPOINTS);
    quadacc_minmax(x);
    const uint32_t gen = ++x->CHANGES;

    if (!sf_send(x, x->out_size, x->SIZE, gen) || x->NPOINTS < 3)
        return;
    if (!sf_send_range(x, gen))
        return;
    if (x->MIN_X == x->MAX_X) {
        post("quadacc: x is constant - function is undefined");
        return;
    }
    quadacc_calc(x, gen);
}

// bang or "clear": forgets every point, keeping the mode; sends count 0 if
// there were points.
void quadacc_clear(t_quadacc *x)
{
    const bool had_points = x->NPOINTS > 0;
    quadfit::reset(x);
    x->NPOINTS = 0;
    x->SIZE = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

// The destructor: the record is the whole state, nothing to free.
void quadacc_free(t_quadacc *) {}

} // namespace

// [quadacc t]: any argument at all switches to transposed output.
SF_EXPORT void *quadacc_new(t_symbol *, int argc, t_atom *)
{
    t_quadacc *x = (t_quadacc *)pd_new(quadacc_class);
    x->transpose = argc > 0 ? 1 : 0;
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_c, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    quadacc_clear(x);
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
