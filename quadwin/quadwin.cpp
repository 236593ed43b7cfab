// quadwin: least-squares parabola y = a + b*x + c*x^2 through the last N
// points received.
//
// Left inlet:  list x y   adds the point (dropping the oldest once N are
//                         held) and reports
//              bang, clear  empties the window
//              size n     sets N; the oldest surplus points leave at once
//              eval X     sends "eval X y slope curvature" of the fit at
//                         x = X (the newest x held without X)
//              vertex     sends "vertex xv yv", the fit's turning point
//              stats      sends "stats n r2 se_a se_b se_c"
//              follow f   with f nonzero, an eval at the newest x follows
//                         every fit
//              span T     with T > 0, the window also lets its oldest
//                         points go while the oldest x lies more than T
//                         below the newest (the difference taken exactly),
//                         after a point is stored and the capacity applied;
//                         0 turns it off (the default). For x that only
//                         grows that is the points of the last T; a point
//                         whose x goes back below the oldest lets nothing
//                         go, the rule reading only the oldest and newest
//                         x. It takes effect at the next point or "now",
//                         and a clear keeps it.
//              now X      with a span: x has moved on to X, no new point;
//                         the points more than T below X go. When any went,
//                         the count, x-range and fit are reported as for a
//                         point (follow at the newest x held); when none
//                         went, nothing is sent. Without a span, or with
//                         X missing or not finite, one console line.
// Right inlet: float n    the same as "size" n
// Outlets, left to right: a, b, c, rms residual, min x, max x, count, and
// the messages: "fit a b c rms" after every fit, eval, vertex and stats
// (eval and vertex at absolute x, transposed or not). With no fit, eval,
// vertex and stats post "quadwin: no fit: ..." and why.
// For each point: count (sent before the point is stored, as it will be
// once stored, the capacity and span applied); from three points on, max x
// and min x; then a, b, c and the residual, or nothing while the window
// holds fewer than three distinct x values, or the line
// "quadwin: x is constant - function is undefined" when they are all equal.
// A "size" that drops points sends the new x-range only.
// Creation: [quadwin N] with N >= 3 (default 3); any second argument
// switches to transposed output: the x-range as plus and minus its
// half-width, a and b about the middle of the x-range.
// A flag "-span T" anywhere among the arguments sets the span and is taken
// out before N and the second argument are read ([quadwin 50 -span 200] is
// not transposed). A negative, NaN or infinite T: "quadwin: span must be a
// positive number, or 0 for off", for the message too.
// Capacity: below 3 (or NaN) gives "quadwin: buffer size set to minimum = 3"
// and 3; a fraction is dropped (3.7 gives 3); above 16777216 it is lowered
// to 16777216 with a console line.
// Refused with a console line, changing nothing: a list that is not two
// numbers, a point that is not finite, a point there is no memory to
// store.
#include "../common/pointwin.h"
#include "../common/quadfit.h"
#include "../common/send.h"
#include "../common/settings.h"
#include "../common/span.h"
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
    sf_real MIN_X, MAX_X;
    t_float SIZE;
    t_float BUFF_SIZE;
    int32_t transpose;
    sf_window<quadfit::sums> window; // the points, their sums and x-range
    quadfit::distinct_x xs;          // distinct-x tracker
    uint32_t CHANGES;                // feedback guard (send.h)
    t_outlet *out_fit;               // fit, eval, vertex and stats messages
    int32_t follow;
    t_symbol *sym_fit, *sym_eval;    // the selectors sent after each fit
    t_float span;                    // the span of x held, or 0 for none
};

namespace {

constexpr const char *QUADWIN_MINIMUM_LINE =
    "quadwin: buffer size set to minimum = 3";

// The x-range of the points held, and from three points on its report:
// max x, then min x. False when a feedback connection changed the window
// meanwhile, so the rest of the report is stale.
bool quadwin_minmax(t_quadwin *x, const window_part<quadfit::sums> &held,
                    uint32_t gen)
{
    x->MIN_X = held.lo;
    x->MAX_X = held.hi;
    if (x->SIZE < 3)
        return true;
    return sf_send_range(x->CHANGES, gen, x->out_max, x->out_min,
                         x->transpose == 1, x->MIN_X, x->MAX_X);
}

// The fit of the points held, for eval, vertex and stats: false, after a
// console line saying why, when there is none.
bool quadwin_current(t_quadwin *x, quadfit::solution *f)
{
    const char *why = nullptr;
    const window_part<quadfit::sums> held = window_total(x->window);
    if (x->SIZE < 3)
        why = "quadwin: no fit: fewer than 3 points";
    else if (x->MIN_X == x->MAX_X)
        why = "quadwin: no fit: x is constant";
    else if (!quadfit::three_x_since(x->xs, x->xs.seq - (uint64_t)x->SIZE + 1))
        why = "quadwin: no fit: fewer than 3 distinct x values";
    else if (!quadfit::solve_frame(held.sums, f))
        why = "quadwin: no fit: the points do not determine a parabola";
    if (why)
        pd_error(x, "%s", why);
    return !why;
}

// "eval X" at the fit f: y, dy/dx and d2y/dx2 at x = X.
bool quadwin_send_eval(t_quadwin *x, const quadfit::solution &f, t_float at,
                       uint32_t gen)
{
    const quadfit::value_at v = quadfit::eval(f, at);
    return sf_send_message(x->CHANGES, gen, x->out_fit, x->sym_eval,
                           {at, v.y, v.slope, v.curvature});
}

// a, b, c and the residual of the points held, then the same as one "fit"
// message, then with follow on the fit at the newest point.
void quadwin_calc(t_quadwin *x, const window_part<quadfit::sums> &held,
                  t_float newest, uint32_t gen)
{
    quadfit::solution f;
    if (!quadfit::solve_frame(held.sums, &f))
        return;
    const quadfit::fit s = quadfit::sent_form(f, x->transpose > 0, x->MIN_X, x->MAX_X);
    t_atom kept[4];
    if (!(sf_send_keep(x->CHANGES, gen, x->out_a, s.a, &kept[0])
          && sf_send_keep(x->CHANGES, gen, x->out_b, s.b, &kept[1])
          && sf_send_keep(x->CHANGES, gen, x->out_c, s.c, &kept[2])
          && sf_send_keep(x->CHANGES, gen, x->out_err, s.rms, &kept[3])
          && sf_send_kept_message(x->CHANGES, gen, x->out_fit, x->sym_fit, 4,
                                  kept)))
        return;
    if (x->follow)
        quadwin_send_eval(x, f, newest, gen);
}

// The report after the count: the x-range, then the constant-x line,
// nothing (fewer than three distinct x values held) or the fit, with follow
// on evaluated at `newest`.
void quadwin_report(t_quadwin *x, t_float newest, uint32_t gen)
{
    const window_part<quadfit::sums> held = window_total(x->window);
    if (!quadwin_minmax(x, held, gen) || x->SIZE < 3)
        return;
    if (x->MIN_X == x->MAX_X) {
        post("quadwin: x is constant - function is undefined");
        return;
    }
    // The window holds points seq - SIZE + 1 to seq.
    if (quadfit::three_x_since(x->xs, x->xs.seq - (uint64_t)x->SIZE + 1))
        quadwin_calc(x, held, newest, gen);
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
    if (!window_ready(x->window, (uint64_t)x->BUFF_SIZE)) {
        pd_error(x, "quadwin: out of memory - point dropped");
        return;
    }

    // The count once the point is in: when full the oldest point leaves,
    // and with a span on so do the oldest that lie more than the span below
    // the new x (found without changing anything yet).
    const uint64_t full = x->SIZE >= x->BUFF_SIZE ? 1 : 0;
    const t_float span = x->span, capacity = x->BUFF_SIZE;
    const window_store &points = x->window.points;
    const uint64_t kept = span > 0 ? window_span_kept(x->window, span, fx, full)
                                   : points.first + full;
    const uint32_t before = x->CHANGES;
    outlet_float(x->out_size, (t_float)(points.end - kept + 1));

    // The count goes out before the point is stored, so a message that came
    // back through a feedback connection may have changed the window since:
    // everything below reads the window as it is now, and changes it in one
    // step with nothing sent in between.
    if (!window_push(x->window, (uint64_t)x->BUFF_SIZE, fx, fy)) {
        // Only when a feedback message took the room and none was left.
        pd_error(x, "quadwin: out of memory - point dropped");
        return;
    }
    quadfit::track_x(x->xs, fx);
    // The oldest point leaves when the window was full, and with a span
    // those before the first kept: with nothing changed since, the one
    // found before the count went out.
    uint64_t first_kept = points.first + (x->SIZE >= x->BUFF_SIZE ? 1 : 0);
    if (x->span > 0) {
        const uint64_t k = x->CHANGES == before && x->span == span
                                   && x->BUFF_SIZE == capacity
                               ? kept
                               : window_span_kept(x->window, x->span, fx,
                                                  first_kept - points.first);
        if (k > first_kept)
            first_kept = k;
    }
    const uint64_t gone = first_kept - points.first;
    window_drop(x->window, gone);
    // The new point in, `gone` out (SIZE + 1 is below 2^24 when none went).
    if (gone == 0)
        x->SIZE += 1;
    else if (gone > 1)
        x->SIZE -= (t_float)(gone - 1);
    quadwin_report(x, fx, ++x->CHANGES);
}

// "size" n: sets N and drops the surplus oldest points, then reports the
// new x-range. No count and no refit until the next point.
void quadwin_bufsize(t_quadwin *x, t_floatarg n)
{
    const t_float capacity =
        sf_capacity(x, "quadwin", 3, QUADWIN_MINIMUM_LINE, n);
    x->BUFF_SIZE = capacity;
    const bool drops = x->SIZE > capacity;
    if (drops) {
        window_drop(x->window, (uint64_t)(x->SIZE - capacity));
        x->SIZE = capacity;
    }
    window_reserve(x->window, (uint64_t)capacity);
    if (drops)
        quadwin_minmax(x, window_total(x->window), ++x->CHANGES);
}

// "eval X": the fit's value, slope and curvature at x = X, or with no
// number at the newest x held.
void quadwin_eval(t_quadwin *x, t_symbol *, int argc, t_atom *argv)
{
    bool newest;
    t_float at = 0;
    quadfit::solution f;
    if (!sf_eval_arg(x, "quadwin", argc, argv, &newest, &at) || !quadwin_current(x, &f))
        return;
    if (newest)
        at = store_at(x->window.points, x->window.points.end - 1).x;
    quadwin_send_eval(x, f, at, x->CHANGES);
}

// "vertex": the turning point of the fit, at absolute x.
void quadwin_vertex(t_quadwin *x)
{
    quadfit::solution f;
    if (!quadwin_current(x, &f))
        return;
    sf_real xv, yv;
    if (!quadfit::vertex(f, &xv, &yv)) {
        pd_error(x, "quadwin: no vertex: the fit is a straight line (c is 0)");
        return;
    }
    sf_send_message(x->CHANGES, x->CHANGES, x->out_fit, gensym("vertex"), {xv, yv});
}

// "stats": the count, r^2 and the standard errors of a, b and c as sent.
void quadwin_stats(t_quadwin *x)
{
    quadfit::solution f;
    if (!quadwin_current(x, &f))
        return;
    const quadfit::goodness g = quadfit::stats(f, x->transpose > 0, x->MIN_X, x->MAX_X);
    sf_send_message(x->CHANGES, x->CHANGES, x->out_fit, gensym("stats"),
                    {x->SIZE, g.r2, g.se_a, g.se_b, g.se_c});
}

// "span T": from the next point (or "now") on, the oldest points leave
// while the oldest x lies more than T below the newest; 0 turns it off. A
// negative, NaN or infinite T posts a line and changes nothing.
void quadwin_set_span(t_quadwin *x, t_floatarg t)
{
    sf_read_length(x, "quadwin", "span", t, &x->span);
}

// "now X": x has moved on to X with no new point; the points more than the
// span below X leave. When any did, the report of a point follows: count,
// x-range, then the constant-x line, nothing or the fit (follow at the
// newest x held); when none did, nothing is sent.
void quadwin_now(t_quadwin *x, t_symbol *, int argc, t_atom *argv)
{
    t_float at;
    if (!sf_read_now(x, "quadwin", argc, argv, &at))
        return;
    if (!(x->span > 0)) {
        sf_now_without_span(x, "quadwin");
        return;
    }
    const uint64_t gone =
        window_span_kept(x->window, x->span, at) - x->window.points.first;
    if (!gone)
        return;
    window_drop(x->window, gone);
    x->SIZE -= (t_float)gone;
    const uint32_t gen = ++x->CHANGES;
    if (!sf_send(x->CHANGES, gen, x->out_size, x->SIZE))
        return;
    const window_store &points = x->window.points;
    quadwin_report(x, x->SIZE > 0 ? store_at(points, points.end - 1).x : 0, gen);
}

// "follow 1" sends eval at the newest x after each fit; "follow 0" stops.
void quadwin_follow(t_quadwin *x, t_floatarg on) { x->follow = on != 0; }

// Frees every point and the memory that held them; also the destructor.
void quadwin_free(t_quadwin *x) { window_release(x->window); }

// bang or "clear": empties the window, keeping N, the mode and the span;
// sends count 0 if it held points.
void quadwin_clear(t_quadwin *x)
{
    const bool had_points = x->SIZE > 0;
    window_empty(x->window);
    window_reserve(x->window, (uint64_t)x->BUFF_SIZE);
    x->xs = quadfit::distinct_x{};
    x->SIZE = 0;
    x->MIN_X = x->MAX_X = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

} // namespace

// [quadwin N t -span T]: the span flag comes out first; of the rest, N from
// the first argument, and a second one, whatever it is, switches to
// transposed output. The right inlet takes "size" as a float.
SF_EXPORT void *quadwin_new(t_symbol *, int argc, t_atom *argv)
{
    t_quadwin *x = (t_quadwin *)pd_new(quadwin_class);
    const t_atom *first;
    const int kept = sf_take_flag(x, "quadwin", "span", argc, argv, &x->span, &first);
    x->transpose = kept >= 2 ? 1 : 0;
    x->BUFF_SIZE = sf_capacity(x, "quadwin", 3, QUADWIN_MINIMUM_LINE,
                               first ? atom_getfloat(first) : 0);
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_c, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    x->out_fit = outlet_new(&x->x_obj, 0);
    x->sym_fit = gensym("fit");
    x->sym_eval = gensym("eval");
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
    class_addmethod(quadwin_class, (t_method)quadwin_eval, gensym("eval"),
                    A_GIMME, A_NULL);
    class_addmethod(quadwin_class, (t_method)quadwin_vertex, gensym("vertex"),
                    A_NULL);
    class_addmethod(quadwin_class, (t_method)quadwin_stats, gensym("stats"),
                    A_NULL);
    class_addmethod(quadwin_class, (t_method)quadwin_follow, gensym("follow"),
                    A_FLOAT, A_NULL);
    class_addmethod(quadwin_class, (t_method)quadwin_set_span, gensym("span"),
                    A_FLOAT, A_NULL);
    class_addmethod(quadwin_class, (t_method)quadwin_now, gensym("now"),
                    A_GIMME, A_NULL);
}
