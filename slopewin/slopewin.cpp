// slopewin: least-squares line y = a + b*x through the last N points
// received.
//
// Left inlet:  list x y   adds the point (dropping the oldest once N are
//                         held) and reports
//              bang, clear  empties the window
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
// numbers, a point that is not finite, a point there is no memory to
// store.
#include "../common/linefit.h"
#include "../common/pointwin.h"
#include "../common/send.h"
#include "../common/streamfit.h"

static t_class *slopewin_class;

struct t_slopewin {
    t_object x_obj;
    t_outlet *out_a;
    t_outlet *out_b;
    t_outlet *out_err;
    t_outlet *out_min;
    t_outlet *out_max;
    t_outlet *out_size;
    sf_real MIN_X, MAX_X;
    t_float SIZE;
    t_float BUFF_SIZE;
    int32_t transpose;
    sf_window<linefit::sums> window; // the points, their sums and x-range
    uint32_t CHANGES;                // feedback guard (send.h)
};

namespace {

constexpr const char *SLOPEWIN_MINIMUM_LINE =
    "slopewin: buffer size set to minimum = 2";

// The x-range of the points held, and from two points on its report: max
// x, then min x. False when a feedback connection changed the window
// meanwhile, so the rest of the report is stale.
bool slopewin_minmax(t_slopewin *x, const window_part<linefit::sums> &held,
                     uint32_t gen)
{
    x->MIN_X = held.lo;
    x->MAX_X = held.hi;
    if (x->SIZE < 2)
        return true;
    return sf_send_range(x->CHANGES, gen, x->out_max, x->out_min,
                         x->transpose == 1, x->MIN_X, x->MAX_X);
}

// a, b and the residual of the points held.
void slopewin_calc(t_slopewin *x, const window_part<linefit::sums> &held,
                   uint32_t gen)
{
    linefit::fit f;
    linefit::solve(held.sums, x->transpose > 0, &f);
    (void)(sf_send(x->CHANGES, gen, x->out_a, f.a)
           && sf_send(x->CHANGES, gen, x->out_b, f.b)
           && sf_send(x->CHANGES, gen, x->out_err, f.rms));
}

// A point: the count, the x-range, then the constant-x line or the fit.
void slopewin_list(t_slopewin *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, "slopewin", argc, argv, &fx, &fy))
        return;
    // Room is made first, so that a point that cannot be stored sends
    // nothing.
    if (!window_ready(x->window, (uint64_t)x->BUFF_SIZE)) {
        pd_error(x, "slopewin: out of memory - point dropped");
        return;
    }

    outlet_float(x->out_size, x->SIZE < x->BUFF_SIZE ? x->SIZE + 1 : x->SIZE);

    // The count goes out before the point is stored, so a message that came
    // back through a feedback connection may have changed the window since:
    // everything below reads the window as it is now, and changes it in one
    // step with nothing sent in between.
    if (!window_push(x->window, (uint64_t)x->BUFF_SIZE, fx, fy)) {
        // Only when a feedback message took the room and none was left.
        pd_error(x, "slopewin: out of memory - point dropped");
        return;
    }
    if (x->SIZE >= x->BUFF_SIZE)
        window_pop(x->window); // full: the oldest point leaves
    else
        x->SIZE += 1;
    const uint32_t gen = ++x->CHANGES;
    const window_part<linefit::sums> held = window_total(x->window);

    if (!slopewin_minmax(x, held, gen) || x->SIZE < 2)
        return;
    if (x->MIN_X == x->MAX_X) {
        post("slopewin: x is constant - function is undefined");
        return;
    }
    slopewin_calc(x, held, gen);
}

// "size" n: sets N and drops the surplus oldest points, then reports the
// new x-range. No count and no refit until the next point.
void slopewin_bufsize(t_slopewin *x, t_floatarg n)
{
    const t_float capacity =
        sf_capacity(x, "slopewin", 2, SLOPEWIN_MINIMUM_LINE, n);
    x->BUFF_SIZE = capacity;
    const bool drops = x->SIZE > capacity;
    if (drops) {
        window_drop(x->window, (uint64_t)(x->SIZE - capacity));
        x->SIZE = capacity;
    }
    window_reserve(x->window, (uint64_t)capacity);
    if (drops)
        slopewin_minmax(x, window_total(x->window), ++x->CHANGES);
}

// Frees every point and the memory that held them; also the destructor.
void slopewin_free(t_slopewin *x) { window_release(x->window); }

// bang or "clear": empties the window, keeping N and the mode; sends count 0
// if it held points.
void slopewin_clear(t_slopewin *x)
{
    const bool had_points = x->SIZE > 0;
    window_empty(x->window);
    window_reserve(x->window, (uint64_t)x->BUFF_SIZE);
    x->SIZE = 0;
    x->MIN_X = x->MAX_X = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

} // namespace

// [slopewin N t]: N from the first argument; a second one, whatever it is,
// switches to transposed output. The right inlet takes "size" as a float.
SF_EXPORT void *slopewin_new(t_symbol *, int argc, t_atom *argv)
{
    t_slopewin *x = (t_slopewin *)pd_new(slopewin_class);
    x->transpose = argc >= 2 ? 1 : 0;
    x->BUFF_SIZE = sf_capacity(x, "slopewin", 2, SLOPEWIN_MINIMUM_LINE,
                               argc >= 1 ? atom_getfloat(argv) : 0);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    slopewin_clear(x);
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
    class_addmethod(slopewin_class, (t_method)slopewin_clear,
                    gensym("clear"), A_NULL);
}
