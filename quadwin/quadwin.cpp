// quadwin: least-squares parabola y = a + b*x + c*x^2 through the last N
// points received.
//
// Left inlet:  list x y   adds the point (dropping the oldest once N are
//                         held) and reports
//              bang, clear  empties the window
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
#include "../common/send.h"
#include "../common/streamfit.h"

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
    uint64_t SEQ, DIFF_SEQ, THIRD_SEQ;    // distinct-x tracker (quadfit.h)
    t_float LAST_X, DIFF_X;               // host floats: stored exactly
    uint32_t CHANGES;                     // feedback guard (send.h)
    t_float X_REF, Y_REF;                 // the sums' reference, a host float
    int32_t HAS_REF;
    uint64_t SUM_UPDATES;                 // adds and subtracts since rebuilt
    int32_t SUMS_STALE;                   // an eviction outweighed the rest
    node *min_wedge, *max_wedge;          // x-range wedges (pointwin.h)
};

namespace {

constexpr const char *QUADWIN_MINIMUM_LINE =
    "quadwin: buffer size set to minimum = 3";

// The x-range of the points held, and from three points on its report:
// max x, then min x. False when a feedback connection changed the window
// meanwhile, so the rest of the report is stale.
bool quadwin_minmax(t_quadwin *x, uint32_t gen)
{
    window_range(x);
    if (x->SIZE < 3)
        return true;
    return sf_send_range(x, gen);
}

// Rebuilds the sums from the points held when the window says so.
void quadwin_keep_sums(t_quadwin *x)
{
    if (!window_rebuild_due(x))
        return;
    t_float rx, ry;
    window_rebuild_ref(x, &rx, &ry);
    quadfit::refill(x, rx, ry, window_points{x->head});
    x->SUM_UPDATES = 0;
}

// A point: the count, the x-range, then the constant-x line, nothing (fewer
// than three distinct x values held) or the fit.
void quadwin_list(t_quadwin *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, "quadwin", argc, argv, &fx, &fy))
        return;
    // Allocated first, so that a point that cannot be stored sends nothing.
    node *n = window_node_new(fx, fy);
    if (!n) {
        pd_error(x, "quadwin: out of memory - point dropped");
        return;
    }

    outlet_float(x->out_size, window_next_count(x));

    // The count goes out before the point is stored, so a message that came
    // back through a feedback connection may have changed the window since:
    // everything below reads the window as it is now, and changes it in one
    // step with nothing sent in between.
    window_append(x, n);
    quadfit::track_x(x);
    if (x->SIZE >= x->BUFF_SIZE) {
        // Full: the oldest point leaves as this one comes in, and each sum
        // takes both in one visit.
        quadfit::E_replace(x, x->head->xval, x->head->yval);
        window_unlink_oldest(x);
        x->SUM_UPDATES += 2;
    } else {
        quadfit::E_add(x);
        x->SUM_UPDATES += 1;
        x->SIZE += 1;
    }
    quadwin_keep_sums(x);
    const uint32_t gen = ++x->CHANGES;

    if (!quadwin_minmax(x, gen) || x->SIZE < 3)
        return;
    if (x->MIN_X == x->MAX_X) {
        post("quadwin: x is constant - function is undefined");
        return;
    }
    // The window holds points SEQ - SIZE + 1 to SEQ.
    if (quadfit::three_x_since(x, x->SEQ - (uint64_t)x->SIZE + 1))
        quadfit::E_calc(x, (long double)x->SIZE, gen);
}

// "size" n: sets N and drops the surplus oldest points, then reports the
// new x-range. No count and no refit until the next point.
void quadwin_bufsize(t_quadwin *x, t_floatarg n)
{
    const t_float capacity =
        sf_capacity(x, "quadwin", 3, QUADWIN_MINIMUM_LINE, n);
    x->BUFF_SIZE = capacity;
    if (!(x->SIZE > capacity))
        return;
    while (x->SIZE > capacity) {
        window_take_oldest(x);
        quadfit::E_subtract(x);
        x->SIZE -= 1;
    }
    quadwin_keep_sums(x);
    quadwin_minmax(x, ++x->CHANGES);
}

// Frees every point; also the destructor.
void quadwin_free(t_quadwin *x) { window_release(x); }

// bang or "clear": empties the window, keeping N and the mode; sends count 0
// if it held points.
void quadwin_clear(t_quadwin *x)
{
    const bool had_points = x->SIZE > 0;
    quadfit::reset(x);
    x->SIZE = 0;
    x->SUM_UPDATES = 0;
    x->SUMS_STALE = 0;
    quadwin_free(x);
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

} // namespace

// [quadwin N t]: N from the first argument; a second one, whatever it is,
// switches to transposed output. The right inlet takes "size" as a float.
SF_EXPORT void *quadwin_new(t_symbol *, int argc, t_atom *argv)
{
    t_quadwin *x = (t_quadwin *)pd_new(quadwin_class);
    x->transpose = argc >= 2 ? 1 : 0;
    x->BUFF_SIZE = sf_capacity(x, "quadwin", 3, QUADWIN_MINIMUM_LINE,
                               argc >= 1 ? atom_getfloat(argv) : 0);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_c, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    x->head = x->tail = nullptr;
    quadwin_clear(x);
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
    class_addmethod(quadwin_class, (t_method)quadwin_clear, gensym("clear"),
                    A_NULL);
}
