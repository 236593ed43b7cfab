// quadacc: least-squares parabola y = a + b*x + c*x^2 through every point
// received since creation or the last clear.
//
// Inlet:   list x y   adds the point and reports
//          bang, "clear"  forgets every point
//          eval X     sends "eval X y slope curvature" of the fit at x = X
//                     (the newest x without X)
//          vertex     sends "vertex xv yv", the fit's turning point
//          stats      sends "stats n r2 se_a se_b se_c"
//          follow f   with f nonzero, an eval at the newest x follows every
//                     fit
//          halflife T with T > 0, old points count less: a point's weight
//                     halves for every T by which the largest x since the
//                     clear has moved past its x (common/halflife.h); 0 is
//                     off, the default
// Outlets, left to right: a, b, c, rms residual, min x, max x, count, and
// the messages: "fit a b c rms" after every fit, eval, vertex and stats
// (eval and vertex at absolute x, transposed or not). With no fit, eval,
// vertex and stats post "quadacc: no fit: ..." and why.
// For each point: count; from the third point on, max x and min x; then
// a, b, c and the residual, or nothing when fewer than three distinct x
// values have arrived, or the line "quadacc: x is constant - function is
// undefined" when every x is the same.
// With a half-life the fit is the weighted least-squares fit and the
// residual the weighted root-mean-square; the count is still the number of
// points received and the x-range theirs; stats counts the points as
// Kish's effective count for the standard errors (quadfit.h).
// Creation: "-halflife T" sets the half-life; any other argument switches
// to transposed output: the x-range as plus and minus its half-width, a and
// b about the middle of the x-range.
// Refused with a console line, changing nothing: a list that is not two
// numbers, and a point that is not finite.
#include "../common/cumulative.h"
#include "../common/halflife.h"
#include "../common/quadfit.h"
#include "../common/send.h"
#include "../common/settings.h"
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
    t_outlet *out_fit;       // fit, eval, vertex and stats messages
    int32_t follow;
    t_symbol *sym_fit, *sym_eval;    // the selectors sent after each fit
    t_float newest_x;        // of the newest point
    sf_halflife decay;       // the half-life and the weights' own sums
    uint64_t kept_from;      // number of the oldest point the sums hold
};

namespace {

// The fit of every point since the clear, for eval, vertex and stats:
// false, after a console line saying why, when there is none.
bool quadacc_current(t_quadacc *x, quadfit::solution *f)
{
    const char *why = nullptr;
    if (x->seen.count < 3)
        why = "quadacc: no fit: fewer than 3 points";
    else if (x->seen.min_x == x->seen.max_x)
        why = "quadacc: no fit: x is constant";
    else if (!quadfit::three_x_since(x->xs, x->kept_from))
        why = x->kept_from == 1
                  ? "quadacc: no fit: fewer than 3 distinct x values"
                  : "quadacc: no fit: fewer than 3 distinct x values since "
                    "a jump past the half-life forgot the points before it";
    else if (!quadfit::solve_frame(x->sums, f, (sf_real)(double)x->decay.held))
        why = "quadacc: no fit: the points do not determine a parabola";
    if (why)
        pd_error(x, "%s", why);
    return !why;
}

// "eval X" at the fit f: y, dy/dx and d2y/dx2 at x = X.
bool quadacc_send_eval(t_quadacc *x, const quadfit::solution &f, t_float at,
                       uint32_t gen)
{
    const quadfit::value_at v = quadfit::eval(f, at);
    return sf_send_message(x->CHANGES, gen, x->out_fit, x->sym_eval,
                           {at, v.y, v.slope, v.curvature});
}

// The fit, once at least three distinct x values have arrived; nothing
// while there are only two, or when the system is singular after all. Then
// the same as one "fit" message, and with follow on the fit at the newest
// point.
void quadacc_calc(t_quadacc *x, uint32_t gen)
{
    quadfit::solution f;
    if (!quadfit::three_x_since(x->xs, x->kept_from)
        || !quadfit::solve_frame(x->sums, &f, (sf_real)(double)x->decay.held))
        return;
    const quadfit::fit s = quadfit::sent_form(f, x->transpose > 0, x->seen.min_x,
                                              x->seen.max_x);
    t_atom kept[4];
    if (!(sf_send_keep(x->CHANGES, gen, x->out_a, s.a, &kept[0])
          && sf_send_keep(x->CHANGES, gen, x->out_b, s.b, &kept[1])
          && sf_send_keep(x->CHANGES, gen, x->out_c, s.c, &kept[2])
          && sf_send_keep(x->CHANGES, gen, x->out_err, s.rms, &kept[3])
          && sf_send_kept_message(x->CHANGES, gen, x->out_fit, x->sym_fit, 4,
                                  kept)))
        return;
    if (x->follow)
        quadacc_send_eval(x, f, x->newest_x, gen);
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
    const sf_taken taken = halflife_take(x->decay, x->sums, fx, fy,
                                         x->seen.count, x->seen.max_x);
    if (taken == SF_RESTARTED)
        x->kept_from = x->xs.seq + 1;
    if (taken != SF_LEFT_OUT)
        quadfit::track_x(x->xs, fx);
    x->newest_x = fx;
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

// bang or "clear": forgets every point, keeping the mode and the
// half-life; sends count 0 if there were points.
void quadacc_clear(t_quadacc *x)
{
    const bool had_points = x->seen.count > 0;
    x->sums = quadfit::sums{};
    x->seen = sf_cumulative{};
    x->xs = quadfit::distinct_x{};
    halflife_clear(x->decay);
    x->kept_from = 1;
    x->SIZE = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

// "eval X": the fit's value and slope and curvature at x = X, or with no
// number at the newest x.
void quadacc_eval(t_quadacc *x, t_symbol *, int argc, t_atom *argv)
{
    bool newest;
    t_float at = 0;
    quadfit::solution f;
    if (!sf_eval_arg(x, "quadacc", argc, argv, &newest, &at) || !quadacc_current(x, &f))
        return;
    quadacc_send_eval(x, f, newest ? x->newest_x : at, x->CHANGES);
}

// "vertex": the turning point of the fit, at absolute x.
void quadacc_vertex(t_quadacc *x)
{
    quadfit::solution f;
    if (!quadacc_current(x, &f))
        return;
    sf_real xv, yv;
    if (!quadfit::vertex(f, &xv, &yv)) {
        pd_error(x, "quadacc: no vertex: the fit is a straight line (c is 0)");
        return;
    }
    sf_send_message(x->CHANGES, x->CHANGES, x->out_fit, gensym("vertex"), {xv, yv});
}

// "stats": the count, r^2 and the standard errors of the coefficients as
// sent.
void quadacc_stats(t_quadacc *x)
{
    quadfit::solution f;
    if (!quadacc_current(x, &f))
        return;
    const quadfit::goodness g = quadfit::stats(f, x->transpose > 0, x->seen.min_x,
                                               x->seen.max_x,
                                               halflife_n_eff(x->decay, f.n));
    sf_send_message(x->CHANGES, x->CHANGES, x->out_fit, gensym("stats"),
                    {x->SIZE, g.r2, g.se_a, g.se_b, g.se_c});
}

// "follow 1" sends eval at the newest x after each fit; "follow 0" stops.
void quadacc_follow(t_quadacc *x, t_floatarg on) { x->follow = on != 0; }

// "halflife T": the half-life from the next point on; the sums keep the
// weights they have.
void quadacc_halflife(t_quadacc *x, t_floatarg t)
{
    sf_read_length(x, "quadacc", "halflife", t, &x->decay.T);
}

} // namespace

// [quadacc t]: any argument at all but "-halflife T" switches to transposed
// output.
SF_EXPORT void *quadacc_new(t_symbol *, int argc, t_atom *argv)
{
    t_quadacc *x = (t_quadacc *)pd_new(quadacc_class);
    const t_atom *first;
    const int rest = sf_take_flag(x, "quadacc", "halflife", argc, argv,
                                  &x->decay.T, &first);
    x->transpose = rest > 0 ? 1 : 0;
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_c, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    x->out_fit = outlet_new(&x->x_obj, 0);
    x->sym_fit = gensym("fit");
    x->sym_eval = gensym("eval");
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
    class_addmethod(quadacc_class, (t_method)quadacc_eval, gensym("eval"),
                    A_GIMME, A_NULL);
    class_addmethod(quadacc_class, (t_method)quadacc_vertex, gensym("vertex"),
                    A_NULL);
    class_addmethod(quadacc_class, (t_method)quadacc_stats, gensym("stats"),
                    A_NULL);
    class_addmethod(quadacc_class, (t_method)quadacc_follow, gensym("follow"),
                    A_FLOAT, A_NULL);
    class_addmethod(quadacc_class, (t_method)quadacc_halflife,
                    gensym("halflife"), A_FLOAT, A_NULL);
}
