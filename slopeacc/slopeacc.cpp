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
#include "../common/send.h"
#include "../common/streamfit.h"

static t_class *slopeacc_class;

struct t_slopeacc {
    t_object x_obj;
    t_outlet *out_a;
    t_outlet *out_b;
    t_outlet *out_err;
    t_outlet *out_min;
    t_outlet *out_max;
    t_outlet *out_size;
    t_float SIZE;
    int32_t transpose;
    linefit::sums sums;       // of every point since the last clear
    sf_cumulative seen;      // their exact count and x-range
    uint32_t CHANGES;        // feedback guard (send.h)
};

namespace {

// The fit.
void slopeacc_calc(t_slopeacc *x, uint32_t gen)
{
    linefit::fit f;
    linefit::solve(x->sums, x->transpose > 0, &f);
    (void)(sf_send(x->CHANGES, gen, x->out_a, f.a)
           && sf_send(x->CHANGES, gen, x->out_b, f.b)
           && sf_send(x->CHANGES, gen, x->out_err, f.rms));
}

// A point: the count, from two points on the x-range, then the constant-x
// line or the fit.
void slopeacc_list(t_slopeacc *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, "slopeacc", argc, argv, &fx, &fy))
        return;

    // The whole change happens before anything is sent, so a message that
    // comes back through a feedback connection finds a consistent object.
    linefit::sums_add(x->sums, fx, fy);
    if (cumulative_take(x->seen, fx))
        linefit::sums_follow(x->sums);
    x->SIZE = (t_float)x->seen.count;
    const uint32_t gen = ++x->CHANGES;

    if (!sf_send(x->CHANGES, gen, x->out_size, x->SIZE) || x->seen.count < 2)
        return;
    if (!sf_send_range(x->CHANGES, gen, x->out_max, x->out_min,
                       x->transpose == 1, x->seen.min_x, x->seen.max_x))
        return;
    if (x->seen.min_x == x->seen.max_x) {
        post("slopeacc: x is constant - function is undefined");
        return;
    }
    slopeacc_calc(x, gen);
}

// bang or "clear": forgets every point, keeping the mode; sends count 0 if
// there were points.
void slopeacc_clear(t_slopeacc *x)
{
    const bool had_points = x->seen.count > 0;
    x->sums = linefit::sums{};
    x->seen = sf_cumulative{};
    x->SIZE = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

} // namespace

// [slopeacc t]: any argument at all switches to transposed output.
SF_EXPORT void *slopeacc_new(t_symbol *, int argc, t_atom *)
{
    t_slopeacc *x = (t_slopeacc *)pd_new(slopeacc_class);
    x->transpose = argc > 0 ? 1 : 0;
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    slopeacc_clear(x);
    return x;
}

SF_EXPORT void slopeacc_setup(void)
{
    slopeacc_class = class_new(gensym("slopeacc"), sf_newmethod(slopeacc_new),
                            0, sizeof(t_slopeacc),
                            CLASS_DEFAULT, A_GIMME, A_NULL);
    class_addlist(slopeacc_class, slopeacc_list);
    class_addbang(slopeacc_class, slopeacc_clear);
    class_addmethod(slopeacc_class, (t_method)slopeacc_clear, gensym("clear"),
                    A_NULL);
}
