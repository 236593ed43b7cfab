// slopeacc: least-squares line y = a + b*x through every point received
// since creation or the last clear.
//
// Inlet:   list x y   adds the point and reports
//          bang, "clear"  forgets every point
//          eval X     sends "eval X y slope" of the fit at x = X (the newest
//                     x without X)
//          stats      sends "stats n r2 se_a se_b"
//          follow f   with f nonzero, an eval at the newest x follows every
//                     fit
//          halflife T with T > 0, old points count less: a point's weight
//                     halves for every T by which the largest x since the
//                     clear has moved past its x (common/halflife.h); 0 is
//                     off, the default
// Outlets, left to right: a, b, rms residual, min x, max x, count, and the
// messages: "fit a b rms" after every fit, eval and stats (eval at absolute
// x, transposed or not). With no fit, eval and stats post "slopeacc: no
// fit: ..." and why.
// For each point: count; from the second point on, max x and min x; then
// a, b and the residual, or the line "slopeacc: x is constant - function is
// undefined" when every x is the same.
// With a half-life the fit is the weighted least-squares fit and the
// residual the weighted root-mean-square; the count is still the number of
// points received and the x-range theirs; the transposed a is the weighted
// mean of y; stats counts the points as Kish's effective count for the
// standard errors (linefit.h).
// Creation: "-halflife T" sets the half-life; any other argument switches
// to transposed output: the x-range as plus and minus its half-width, and
// a as the mean of y.
// Refused with a console line, changing nothing: a list that is not two
// numbers, and a point that is not finite.
#include "../common/cumulative.h"
#include "../common/halflife.h"
#include "../common/linefit.h"
#include "../common/send.h"
#include "../common/settings.h"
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
    t_outlet *out_fit;       // fit, eval and stats messages
    int32_t follow;
    t_symbol *sym_fit, *sym_eval;    // the selectors sent after each fit
    t_float newest_x;        // of the newest point
    sf_halflife decay;       // the half-life and the weights' own sums
};

namespace {

// The fit of every point since the clear, for eval and stats: false,
// after a console line saying why, when there is none.
bool slopeacc_current(t_slopeacc *x, linefit::solution *f)
{
    const char *why = nullptr;
    if (x->seen.count < 2)
        why = "slopeacc: no fit: fewer than 2 points";
    else if (x->seen.min_x == x->seen.max_x)
        why = "slopeacc: no fit: x is constant";
    else if (!x->decay.varied)
        why = "slopeacc: no fit: one x value since a jump past the half-life "
              "forgot the points before it";
    if (why) {
        pd_error(x, "%s", why);
        return false;
    }
    linefit::solve_frame(x->sums, f, (sf_real)(double)x->decay.held);
    return true;
}

// "eval X" at the fit f: y and dy/dx at x = X.
bool slopeacc_send_eval(t_slopeacc *x, const linefit::solution &f, t_float at,
                        uint32_t gen)
{
    const linefit::value_at v = linefit::eval(f, at);
    return sf_send_message(x->CHANGES, gen, x->out_fit, x->sym_eval, {at, v.y, v.slope});
}

// The fit, then the same as one "fit" message, and with follow on the fit
// at the newest point; nothing while the points in the sums (those a jump
// past the half-life left) share one x.
void slopeacc_calc(t_slopeacc *x, uint32_t gen)
{
    if (!x->decay.varied)
        return;
    linefit::solution f;
    linefit::solve_frame(x->sums, &f, (sf_real)(double)x->decay.held);
    const linefit::fit s = linefit::sent_form(f, x->transpose > 0);
    t_atom kept[3];
    if (!(sf_send_keep(x->CHANGES, gen, x->out_a, s.a, &kept[0])
          && sf_send_keep(x->CHANGES, gen, x->out_b, s.b, &kept[1])
          && sf_send_keep(x->CHANGES, gen, x->out_err, s.rms, &kept[2])
          && sf_send_kept_message(x->CHANGES, gen, x->out_fit, x->sym_fit, 3,
                                  kept)))
        return;
    if (x->follow)
        slopeacc_send_eval(x, f, x->newest_x, gen);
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
    halflife_take(x->decay, x->sums, fx, fy, x->seen.count, x->seen.max_x);
    x->newest_x = fx;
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

// bang or "clear": forgets every point, keeping the mode and the
// half-life; sends count 0 if there were points.
void slopeacc_clear(t_slopeacc *x)
{
    const bool had_points = x->seen.count > 0;
    x->sums = linefit::sums{};
    x->seen = sf_cumulative{};
    halflife_clear(x->decay);
    x->SIZE = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

// "eval X": the fit's value and slope at x = X, or with no
// number at the newest x.
void slopeacc_eval(t_slopeacc *x, t_symbol *, int argc, t_atom *argv)
{
    bool newest;
    t_float at = 0;
    linefit::solution f;
    if (!sf_eval_arg(x, "slopeacc", argc, argv, &newest, &at) || !slopeacc_current(x, &f))
        return;
    slopeacc_send_eval(x, f, newest ? x->newest_x : at, x->CHANGES);
}

// "stats": the count, r^2 and the standard errors of the coefficients as
// sent.
void slopeacc_stats(t_slopeacc *x)
{
    linefit::solution f;
    if (!slopeacc_current(x, &f))
        return;
    const linefit::goodness g = linefit::stats(f, x->transpose > 0,
                                               halflife_n_eff(x->decay, f.n));
    sf_send_message(x->CHANGES, x->CHANGES, x->out_fit, gensym("stats"),
                    {x->SIZE, g.r2, g.se_a, g.se_b});
}

// "follow 1" sends eval at the newest x after each fit; "follow 0" stops.
void slopeacc_follow(t_slopeacc *x, t_floatarg on) { x->follow = on != 0; }

// "halflife T": the half-life from the next point on; the sums keep the
// weights they have.
void slopeacc_halflife(t_slopeacc *x, t_floatarg t)
{
    sf_read_length(x, "slopeacc", "halflife", t, &x->decay.T);
}

} // namespace

// [slopeacc t]: any argument at all but "-halflife T" switches to
// transposed output.
SF_EXPORT void *slopeacc_new(t_symbol *, int argc, t_atom *argv)
{
    t_slopeacc *x = (t_slopeacc *)pd_new(slopeacc_class);
    const t_atom *first;
    const int rest = sf_take_flag(x, "slopeacc", "halflife", argc, argv,
                                  &x->decay.T, &first);
    x->transpose = rest > 0 ? 1 : 0;
    sf_float_outlets(&x->x_obj, {&x->out_a, &x->out_b, &x->out_err,
                                 &x->out_min, &x->out_max, &x->out_size});
    x->out_fit = outlet_new(&x->x_obj, 0);
    x->sym_fit = gensym("fit");
    x->sym_eval = gensym("eval");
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
    class_addmethod(slopeacc_class, (t_method)slopeacc_eval, gensym("eval"),
                    A_GIMME, A_NULL);
    class_addmethod(slopeacc_class, (t_method)slopeacc_stats, gensym("stats"),
                    A_NULL);
    class_addmethod(slopeacc_class, (t_method)slopeacc_follow, gensym("follow"),
                    A_FLOAT, A_NULL);
    class_addmethod(slopeacc_class, (t_method)slopeacc_halflife,
                    gensym("halflife"), A_FLOAT, A_NULL);
}
