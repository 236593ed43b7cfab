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
// numbers, a point that is not finite, a point there is no memory to
// store.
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
    window_store points; // the points held, oldest first (pointwin.h)
    int32_t transpose;
    long double xval, yval;
    uint64_t SEQ, DIFF_SEQ, THIRD_SEQ;    // distinct-x tracker (quadfit.h)
    t_float LAST_X, DIFF_X;               // host floats: stored exactly
    uint32_t CHANGES;                     // feedback guard (send.h)
    t_float X_REF, Y_REF;                 // the sums' reference, a host float
    int32_t HAS_REF;
    uint64_t SUM_UPDATES;                 // adds and subtracts since rebuilt
    int32_t SUMS_STALE;                   // an eviction outweighed the rest
    sf_xrange range;                      // x-range upkeep (xrange.h)
    int32_t FOLDING;                      // a rebuild of the sums under way
    uint64_t FOLD_NEXT, FOLD_TOP, FOLD_PACE; // its progress (pointwin.h)
    t_float NEW_X_REF, NEW_Y_REF;         // the rebuild's reference
    long double NEW_Ez2, NEW_Ey2, NEW_Ex2, NEW_Ezy, NEW_Ezx, NEW_Exy, NEW_Ex,
        NEW_Ey;                           // its fresh sums (quadfit.h)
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

// The sums' upkeep after a change: begins a rebuild when one is due, and
// moves a rebuild under way on by up to `pace` points (pointwin.h).
void quadwin_keep_sums(t_quadwin *x, uint64_t pace)
{
    t_float rx, ry;
    if (window_fold_start(x, pace, &rx, &ry))
        quadfit::fresh_begin(x, rx, ry);
    for (const window_slot &p : window_fold(x))
        quadfit::fresh_add(x, p.x, p.y);
    if (window_fold_done(x))
        quadfit::fresh_take(x);
}

// A point: the count, the x-range, then the constant-x line, nothing (fewer
// than three distinct x values held) or the fit.
void quadwin_list(t_quadwin *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, "quadwin", argc, argv, &fx, &fy))
        return;
    // Room is made first, so that a point that cannot be stored sends
    // nothing.
    if (!window_ready(x)) {
        pd_error(x, "quadwin: out of memory - point dropped");
        return;
    }

    outlet_float(x->out_size, window_next_count(x));

    // The count goes out before the point is stored, so a message that came
    // back through a feedback connection may have changed the window since:
    // everything below reads the window as it is now, and changes it in one
    // step with nothing sent in between.
    if (!window_append(x, fx, fy)) {
        // Only when a feedback message took the room and none was left.
        pd_error(x, "quadwin: out of memory - point dropped");
        return;
    }
    quadfit::track_x(x);
    if (x->SIZE >= x->BUFF_SIZE) {
        // Full: the oldest point leaves as this one comes in, and each sum
        // takes both in one visit.
        const window_slot &oldest = window_oldest(x);
        quadfit::E_replace(x, oldest.x, oldest.y);
        window_pop(x);
        x->SUM_UPDATES += 2;
    } else {
        quadfit::E_add(x);
        x->SUM_UPDATES += 1;
        x->SIZE += 1;
    }
    quadwin_keep_sums(x, WINDOW_FOLD_PACE);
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
    window_reserve(x);
    if (!(x->SIZE > capacity))
        return;
    if (!window_drop_most(x, capacity)) {
        while (x->SIZE > capacity) {
            window_take_oldest(x);
            quadfit::E_subtract(x);
            x->SIZE -= 1;
        }
    }
    window_resized(x);
    quadwin_keep_sums(x, UINT64_MAX); // a resize may take one pass
    quadwin_minmax(x, ++x->CHANGES);
}

// Frees every point and the memory that held them; also the destructor.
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
    window_reserve(x);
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
