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
    t_float SIZE;
    int32_t transpose;
    quadfit::sums sums;       // of every point since the last clear
    sf_cumulative seen;      // their exact count and x-range
    quadfit::distinct_x xs;  // distinct-x tracker
    uint32_t CHANGES;        // feedback guard (send.h)
};

namespace {

// The fit, once at least three distinct x values have arrived; nothing
// while there are only two, or when the system is singular after all.
void quadacc_calc(t_quadacc *x, uint32_t gen)
{
    quadfit::fit f;
    if (!quadfit::three_x_since(x->xs, 1)
        || !quadfit::solve(x->sums, x->transpose > 0, x->seen.min_x,
                           x->seen.max_x, &f))
        return;
    (void)(sf_send(x->CHANGES, gen, x->out_a, f.a)
           && sf_send(x->CHANGES, gen, x->out_b, f.b)
           && sf_send(x->CHANGES, gen, x->out_c, f.c)
           && sf_send(x->CHANGES, gen, x->out_err, f.rms));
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
    quadfit::sums_add(x->sums, fx, fy);
    quadfit::track_x(x->xs, fx);
    if (cumulative_take(x->seen, fx))
        quadfit::sums_follow(x->sums);
    x->SIZE = (t_float)x->seen.count;
    const uint32_t gen = ++x->CHANGES;

    if (!sf_send(x->CHANGES, gen, x->out_size, x->SIZE) || x->seen.count < 3)
        return;
    if (!sf_send_range(x->CHANGES, gen, x->out_max, x->out_min,
                       x->transpose == 1, x->seen.min_x, x->seen.max_x))
        return;
    if (x->seen.min_x == x->seen.max_x) {
        post("quadacc: x is constant - function is undefined");
        return;
    }
    quadacc_calc(x, gen);
}

// bang or "clear": forgets every point, keeping the mode; sends count 0 if
// there were points.
void quadacc_clear(t_quadacc *x)
{
    const bool had_points = x->seen.count > 0;
    x->sums = quadfit::sums{};
    x->seen = sf_cumulative{};
    x->xs = quadfit::distinct_x{};
    x->SIZE = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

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
                            0, sizeof(t_quadacc),
                            CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addlist(quadacc_class, quadacc_list);
    class_addbang(quadacc_class, quadacc_clear);
    class_addmethod(quadacc_class, (t_method)quadacc_clear, gensym("clear"),
                    A_NULL);
}
