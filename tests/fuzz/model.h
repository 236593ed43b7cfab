// Reference models of the five objects, written for plainness: a fit
// object is the sequence of its points with their exact sums (exact.h),
// updated as a point enters or leaves, and the multiset of their x values
// for the x-range and the distinct-x count; the fit is solved exactly from
// the sums whenever the object must send one. ringkeep is a deque of
// floats. Each message gives the outputs and console lines expected, in
// order, as the test host records them (including the host's own lines for
// messages a class has no method for).
//
// How close the object must come to the exact fit is derived from the
// conditioning of the data (see solve).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "exact.h"
#include "testhost.h"

namespace model {

using testhost::Args;

// One expected event. `tol` < 0: the value is not compared (the data are
// too ill-conditioned for any bound); `may_vanish`: the whole group of
// events this one belongs to (the neighbours of the same `group`) may be
// missing (the object may find the system singular after rounding, and
// then send another group instead). A message (kind Message) is its
// selector in `text` and its numbers in `values`, each with its tolerance
// in `tols`.
struct Out {
    testhost::Event::Kind kind;
    int outlet = -1;
    long double value = 0;
    long double tol = 0;
    bool may_vanish = false;
    int group = 0;
    std::string text;
    std::vector<long double> values, tols;
};
using Outs = std::vector<Out>;

inline Out outlet(int index, long double v, long double tol = 0)
{
    Out o;
    o.kind = testhost::Event::Outlet;
    o.outlet = index;
    o.value = v;
    o.tol = tol;
    return o;
}
inline Out post(const std::string &s)
{
    Out o;
    o.kind = testhost::Event::Post;
    o.text = s;
    return o;
}
inline Out error(const std::string &s)
{
    Out o;
    o.kind = testhost::Event::Error;
    o.text = s;
    return o;
}
inline Out message(int index, const std::string &selector)
{
    Out o;
    o.kind = testhost::Event::Message;
    o.outlet = index;
    o.text = selector;
    return o;
}
// One of the alternatives of which the object sends one (or none).
inline Out alternative(Out o, int group)
{
    o.may_vanish = true;
    o.group = group;
    return o;
}

// One message as a patch would send it.
struct Msg {
    enum Kind { List, Float, Bang, Selector, InletFloat, InletBang } kind;
    int inlet = 0;
    std::string selector;
    Args args;
    bool no_memory = false; // the host refuses the next node allocation
};

// ---- what the host does before a method runs ----------------------------

// A method as registered: its selector and its argument types
// ('f' A_FLOAT, 'd' A_DEFFLOAT, "g" A_GIMME alone).
struct Method {
    const char *selector;
    const char *args;
};
struct Inlet {
    const char *from, *to;
};

// The class side the models share: dispatch of a message to a method, with
// the host's lines for messages that reach no method.
class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    // The outputs of the message into `out` (emptied first); with
    // `no_memory` the message's node allocation fails.
    void apply(const Msg &m, bool no_memory, Outs &out)
    {
        out.clear();
        no_memory_ = no_memory;
        run(m, out);
        no_memory_ = false;
    }

protected:
    virtual const char *name() const = 0;
    virtual std::vector<Method> methods() const = 0;
    virtual std::vector<Inlet> inlets() const = 0;
    virtual bool has_list() const = 0;
    // The handlers; `args` are the floats of the declared arguments.
    virtual void on_list(const Args &args, Outs &out) = 0;
    virtual void on_float(float f, Outs &out) = 0;
    virtual void on_bang(Outs &out) = 0;
    virtual void on_method(const std::string &sel, const std::vector<float> &args,
                           Outs &out) = 0;
    virtual bool has_float() const = 0;
    // A method that takes its atoms as they are (A_GIMME).
    virtual void on_gimme(const std::string &, const Args &, Outs &) {}

    // True while a message runs whose node allocation fails.
    bool no_memory_ = false;

    void no_method(const std::string &what, Outs &out)
    {
        out.push_back(error(std::string(name()) + ": no method for '" + what + "'"));
    }

private:
    void run(const Msg &m, Outs &out)
    {
        switch (m.kind) {
        case Msg::List:
            if (has_list())
                on_list(m.args, out);
            else if (m.args.empty())
                on_bang(out);
            else if (m.args.size() == 1 && !m.args[0].is_symbol && has_float())
                on_float(m.args[0].f, out);
            else
                no_method("list", out);
            return;
        case Msg::Float:
            return to_float(m.args.at(0).f, out);
        case Msg::Bang:
            return on_bang(out);
        case Msg::Selector:
            return selector(m.selector, m.args, out);
        case Msg::InletFloat:
        case Msg::InletBang: {
            const bool is_float = m.kind == Msg::InletFloat;
            if (m.inlet == 0) {
                if (is_float)
                    to_float(m.args.at(0).f, out);
                else
                    on_bang(out);
                return;
            }
            const Inlet in = inlets().at(m.inlet - 1);
            const std::string got = is_float ? "float" : "bang";
            if (in.from != got) {
                out.push_back(error(std::string("inlet: expected '") + in.from
                                    + "' but got '" + got + "'"));
                return;
            }
            Args a;
            if (is_float)
                a.push_back(m.args.at(0));
            return selector(in.to, a, out);
        }
        }
    }

    void to_float(float f, Outs &out)
    {
        if (has_float())
            on_float(f, out);
        else if (has_list())
            on_list(Args{(double)f}, out);
        else
            no_method("float", out);
    }

    void selector(const std::string &sel, const Args &args, Outs &out)
    {
        for (const Method &meth : methods()) {
            if (sel != meth.selector)
                continue;
            if (meth.args[0] == 'g')
                return on_gimme(sel, args, out);
            std::vector<float> fs;
            for (size_t i = 0; meth.args[i]; i++) {
                const bool present = i < args.size();
                if ((present && args[i].is_symbol)
                    || (meth.args[i] == 'f' && !present)) {
                    out.push_back(error("Bad arguments for message '" + sel
                                        + "' to object '" + name() + "'"));
                    return;
                }
                fs.push_back(present ? args[i].f : 0.0f);
            }
            on_method(sel, fs, out);
            return;
        }
        if (sel == "bang")
            return on_bang(out);
        no_method(sel, out);
    }
};

// The capacity rule of the windows and ringkeep.
inline float capacity(const char *cls, float minimum, const char *minimum_line,
                      float n, Outs &out)
{
    if (!(n >= minimum)) {
        if (minimum_line)
            out.push_back(post(minimum_line));
        return minimum;
    }
    if (n > 16777216.0f) {
        out.push_back(error(std::string(cls)
                            + ": buffer size lowered to maximum = 16777216"));
        return 16777216.0f;
    }
    return std::floor(n);
}

// ---- the fits -----------------------------------------------------------

struct Point {
    float x, y;
};

// What the points since the last clear did to the object's running sums:
// the largest |x| and |y| that entered them and the number of additions
// and subtractions, the scale of the rounding the sums may carry.
struct History {
    long double max_x = 0, max_y = 0;
    long double updates = 0;
    void enter(const Point &p)
    {
        max_x = std::max(max_x, std::fabs((long double)p.x));
        max_y = std::max(max_y, std::fabs((long double)p.y));
        updates += 1;
    }
    void leave(const Point &) { updates += 1; }
};

// Inverts the symmetric d x d matrix g by Gauss-Jordan elimination with
// partial pivoting; false when a pivot vanishes.
inline bool invert(int d, long double g[3][3], long double inv[3][3])
{
    long double a[3][6];
    for (int i = 0; i < d; i++)
        for (int j = 0; j < 2 * d; j++)
            a[i][j] = j < d ? g[i][j] : (j - d == i ? 1 : 0);
    for (int c = 0; c < d; c++) {
        int p = c;
        for (int r = c + 1; r < d; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        if (a[p][c] == 0)
            return false;
        for (int j = 0; j < 2 * d; j++)
            std::swap(a[c][j], a[p][j]);
        const long double piv = a[c][c];
        for (int j = 0; j < 2 * d; j++)
            a[c][j] /= piv;
        for (int r = 0; r < d; r++) {
            if (r == c)
                continue;
            const long double f = a[r][c];
            for (int j = 0; j < 2 * d; j++)
                a[r][j] -= f * a[c][j];
        }
    }
    for (int i = 0; i < d; i++)
        for (int j = 0; j < d; j++)
            inv[i][j] = a[i][j + d];
    return true;
}

// The least-squares fit of the points, coefficients about x = 0 (or about
// the middle of the x-range when transposed), with the tolerance the
// object's values must meet. The fit itself is exact (exact.h).
struct Fit {
    long double coef[3] = {0, 0, 0}; // a, b, c
    long double err = 0;
    long double tol[3] = {-1, -1, -1};
    long double err_tol = -1;
    bool conditioned = false;
    // For the values derived from the fit: the scales X and Y, the bound
    // tb on the error of the scaled coefficients, |G^-1| delta, the bound
    // T on the error of the residual sum of squares per point, and the
    // exact residual sum of squares.
    long double X = 1, Y = 1, tb = 0, ginv = 0, gd = 0, T = 0, rss = 0;
    long double delta = 0;
};

// A weighted fit (a half-life), solved two-pass in long double from the
// points and their weights: the coefficients about x = 0 and as sent, the
// weighted residual sum of squares, the total weight.
struct Weighted {
    bool ok = false;
    long double raw_a = 0, raw_b = 0, c = 0, a = 0, b = 0, rss = 0, W = 0;
    long double moment[5] = {0, 0, 0, 0, 0}; // of x / X, over W
    // y = beta0 + beta1 t + beta2 t^2, t = (x - ref) / S
    long double ref = 0, S = 1, beta[3] = {0, 0, 0};
    // For stats: the sum of the squared weights, the weighted mean of x,
    // the weighted sum of squares of y about its mean, and the inverse of
    // the normal matrix over the basis of t.
    long double W2 = 0, xm = 0, syy = 0, gi[3][3] = {};
    exact::Value at(long double x) const
    {
        exact::Value v;
        const long double t = (x - ref) / S;
        v.y = beta[0] + beta[1] * t + beta[2] * t * t;
        v.slope = (beta[1] + 2 * beta[2] * t) / S;
        v.curvature = 2 * beta[2] / (S * S);
        v.ok = ok;
        return v;
    }
};

// The exact difference a - b of two floats exceeds t (a float): the rounded
// difference decides except where it equals t, and there the rounding
// error of the difference (exact by two-sum) does.
inline bool exact_gap_exceeds(float a, float b, float t)
{
    const long double A = a, B = -(long double)b, s = A + B;
    if (s != (long double)t)
        return s > (long double)t;
    const long double bb = s - A;
    const long double e = (A - (s - bb)) + (B - bb);
    return e > 0;
}

// The safety factor on the unit roundoff: it covers the few roundings of
// each sum update, the centred sums and the closed-form solve, and a
// representation of the sums about some reference x inside the data, whose
// terms can be up to 2^4 times those about 0.
constexpr long double SAFETY = 1024;

// Tolerance, from the conditioning of the problem the object solves.
// Scale x by X and y by Y, the largest magnitudes that entered the sums
// since the last clear, so every scaled term is at most 1. The object's
// sums then each carry an absolute error of at most about u per update,
// and so its normal equations G b = r over the basis 1, x/X, (x/X)^2
// (divided by n) carry a perturbation of size
//     delta = SAFETY * u * updates / n.
// Standard perturbation theory for a linear system bounds the error of the
// scaled coefficients b' = (a/Y, b X/Y, c X^2/Y) by
//     |G^-1| delta (|b'| + 1) / (1 - |G^-1| delta),
// which is compared only while |G^-1| delta < 1/2 (a well-conditioned
// window); beyond that the values are not compared. The residual is the
// root of Q/n, Q the residual sum of squares, a quadratic form in the same
// sums: perturbing them moves its minimum by at most 4 delta Y^2
// (1 + sum |b'|)^2 per point, and evaluating it at coefficients that are
// off by e from that minimum adds e^T G e <= d^2 tb^2 Y^2 (d coefficients,
// tb the bound above): together T, and the residual is then within
// min(sqrt(T), T / residual).
// Each value is finally rounded to a 32-bit float, which adds half an ulp
// of the value.
inline void bound(Fit &f, bool quad, const long double moment[5], long double raw_a,
                  long double raw_b, long double c, const History &h, long double delta);

inline Fit solve(const exact::Sums &sums, bool quad, bool transpose, float lo,
                 float hi, const History &h)
{
    Fit f;
    const int d = quad ? 3 : 2;
    const long double n = (long double)sums.n;
    const exact::Solution s = quad ? exact::solve_quad(sums, transpose, lo, hi)
                                   : exact::solve_line(sums, transpose);
    if (!s.ok)
        return f;
    f.coef[0] = s.a;
    f.coef[1] = s.b;
    f.coef[2] = quad ? s.c : 0;
    f.err = std::sqrt(s.rss / n);
    f.rss = s.rss;
    const long double X = h.max_x;
    long double moment[5];
    for (int k = 0; k < 2 * d - 1; k++)
        moment[k] = exact::power_sum(sums, k) / std::pow(X, (long double)k) / n;
    const long double u = LDBL_EPSILON / 2;
    bound(f, quad, moment, s.raw_a, s.raw_b, s.c, h, SAFETY * u * h.updates / n);
    return f;
}

// The tolerances of a fit whose coefficients about x = 0 are raw_a, raw_b
// and c, from the moments of x / X (divided by the count or total weight)
// and the perturbation delta of the object's normal equations.
inline void bound(Fit &f, bool quad, const long double moment[5], long double raw_a,
                  long double raw_b, long double c, const History &h, long double delta)
{
    const int d = quad ? 3 : 2;
    // Conditioning of the raw problem, as described above.
    const long double X = h.max_x, Y = h.max_y > 0 ? h.max_y : 1;
    long double gs[3][3] = {}, gsi[3][3];
    for (int i = 0; i < d; i++)
        for (int j = 0; j < d; j++)
            gs[i][j] = moment[i + j];
    if (!invert(d, gs, gsi))
        return;
    long double ginv = 0;
    for (int i = 0; i < d; i++) {
        long double row = 0;
        for (int j = 0; j < d; j++)
            row += std::fabs(gsi[i][j]);
        ginv = std::max(ginv, row);
    }
    if (!(ginv * delta < 0.5L))
        return;
    // b', about x = 0 also when the values sent are transposed.
    const long double scaled[3] = {raw_a / Y, raw_b * X / Y,
                                   quad ? c * X * X / Y : 0};
    long double bmax = 0, bsum = 0;
    for (int i = 0; i < d; i++) {
        const long double v = std::fabs(scaled[i]);
        bmax = std::max(bmax, v);
        bsum += v;
    }
    if (!std::isfinite(bmax))
        return;
    const long double tb = ginv * delta * (bmax + 1) / (1 - ginv * delta);
    f.tol[0] = 3 * tb * Y;
    f.tol[1] = 3 * tb * Y / X;
    f.tol[2] = tb * Y / (X * X);
    const long double T =
        (4 * delta * (1 + bsum) * (1 + bsum) + d * d * tb * tb) * Y * Y;
    f.err_tol = f.err > 0 ? std::min(std::sqrt(T), T / f.err) : std::sqrt(T);
    f.err_tol += f.err * 0x1p-52L;
    f.X = X;
    f.Y = Y;
    f.tb = tb;
    f.ginv = ginv;
    f.gd = ginv * delta;
    f.T = T;
    f.delta = delta;
    f.conditioned = true;
}

// The model of quadwin, quadacc, slopewin and slopeacc.
class FitModel : public Dispatcher {
public:
    FitModel(const char *cls, bool quad, bool window, const Args &create,
             Outs &out)
        : cls_(cls), quad_(quad), window_(window)
    {
        const float minimum = quad ? 3 : 2;
        minimum_ = minimum;
        // The flag "-span T" (windows) or "-halflife T" (cumulative fits)
        // comes out of the arguments first, wherever a number follows it.
        const std::string flag = window ? "-span" : "-halflife";
        Args rest;
        for (size_t i = 0; i < create.size(); i++) {
            if (create[i].is_symbol && create[i].s == flag && i + 1 < create.size()
                && !create[i + 1].is_symbol) {
                read_length(window ? "span" : "halflife", create[i + 1].f,
                            window ? &span_ : &halflife_, out);
                i++;
                continue;
            }
            rest.push_back(create[i]);
        }
        if (window) {
            transpose_ = rest.size() >= 2;
            const float n = rest.empty() || rest[0].is_symbol ? 0 : rest[0].f;
            capacity_ = capacity(cls, minimum, minimum_line().c_str(), n, out);
        } else {
            transpose_ = !rest.empty();
        }
        threshold_ = minimum;
    }

    // The points held, oldest first.
    const std::deque<Point> &points() const { return pts_; }
    // The x-range of the points held (some point must be held).
    float min_x() const { return xs_.begin()->first == 0 ? zero() : xs_.begin()->first; }
    float max_x() const { return xs_.rbegin()->first == 0 ? zero() : xs_.rbegin()->first; }
    const History &history() const { return hist_; }
    float capacity_value() const { return capacity_; }
    bool transposed() const { return transpose_; }
    bool weighted() const { return weighted_; }
    float span() const { return span_; }
    uint64_t held() const { return window_ ? pts_.size() : held_; }

    // Outlets by what they carry.
    int out_a() const { return 0; }
    int out_b() const { return 1; }
    int out_c() const { return 2; }
    int out_err() const { return quad_ ? 3 : 2; }
    int out_min() const { return quad_ ? 4 : 3; }
    int out_max() const { return quad_ ? 5 : 4; }
    int out_size() const { return quad_ ? 6 : 5; }
    int out_fit() const { return quad_ ? 7 : 6; }

protected:
    const char *name() const override { return cls_; }
    std::vector<Method> methods() const override
    {
        std::vector<Method> m;
        if (window_)
            m.push_back({"size", "d"});
        m.push_back({"clear", ""});
        m.push_back({"eval", "g"});
        if (quad_)
            m.push_back({"vertex", ""});
        m.push_back({"stats", ""});
        m.push_back({"follow", "f"});
        if (window_) {
            m.push_back({"span", "f"});
            m.push_back({"now", "g"});
        } else {
            m.push_back({"halflife", "f"});
        }
        return m;
    }
    std::vector<Inlet> inlets() const override
    {
        if (window_)
            return {{"float", "size"}};
        return {};
    }
    bool has_list() const override { return true; }
    bool has_float() const override { return false; }

    void on_list(const Args &args, Outs &out) override
    {
        if (args.size() < 2 || args[0].is_symbol || args[1].is_symbol) {
            out.push_back(error(std::string(cls_) + ": needs a list of two numbers: x y"));
            return;
        }
        const Point p{args[0].f, args[1].f};
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            out.push_back(error(std::string(cls_)
                                + ": point ignored: x and y must be finite numbers"));
            return;
        }
        if (window_ && no_memory_) {
            out.push_back(error(std::string(cls_) + ": out of memory - point dropped"));
            return;
        }
        const float count = (float)pts_.size();
        if (window_) {
            // The count once the point is in, the capacity and the span
            // applied: the span's points found by the rule itself, oldest
            // first, before anything changes.
            size_t first = count >= capacity_ ? 1 : 0;
            if (span_ > 0)
                while (first < pts_.size() && span_drops(p.x, pts_[first].x))
                    first++;
            out.push_back(outlet(out_size(), (float)(pts_.size() - first + 1)));
            enter(p);
            for (size_t i = 0; i < first; i++)
                leave();
        } else {
            weigh(p);
            enter(p);
            out.push_back(outlet(out_size(), (float)pts_.size()));
        }
        report(out);
    }
    // What follows the count: from the minimum of points on the x-range,
    // then the constant-x line, nothing (too few distinct x values) or the
    // fit, with follow on at the newest x held.
    void report(Outs &out) const
    {
        if ((float)pts_.size() < threshold_)
            return;
        range(out);
        if (min_x() == max_x()) {
            out.push_back(post(std::string(cls_)
                               + ": x is constant - function is undefined"));
            return;
        }
        if (distinct_in_sums() < (quad_ ? 3u : 2u))
            return;
        fit(out);
    }
    // The span rule: the point at x goes when it lies more than the span
    // below `newest`, the difference taken exactly.
    bool span_drops(float newest, float x) const { return exact_gap_exceeds(newest, x, span_); }
    void on_float(float, Outs &) override {}
    void on_bang(Outs &out) override { clear(out); }
    void on_gimme(const std::string &sel, const Args &args, Outs &out) override
    {
        if (sel == "now")
            return now(args, out);
        // "eval"
        float at = 0;
        if (args.size() == 1 && !args[0].is_symbol && std::isfinite((float)args[0].f)) {
            at = (float)args[0].f;
        } else if (!args.empty()) {
            out.push_back(error(std::string(cls_)
                                + ": eval takes one finite number, or none for the newest x"));
            return;
        }
        if (no_fit(out))
            return;
        if (args.empty())
            at = pts_.back().x;
        const Fit f = current();
        if (quad_ && !f.conditioned) {
            out.push_back(alternative(eval(f, at), 1));
            out.push_back(alternative(undetermined(), 2));
            return;
        }
        out.push_back(eval(f, at));
    }
    void on_method(const std::string &sel, const std::vector<float> &args,
                   Outs &out) override
    {
        if (sel == "clear")
            return clear(out);
        if (sel == "follow") {
            follow_ = args.at(0) != 0;
            return;
        }
        if (sel == "vertex")
            return vertex(out);
        if (sel == "stats")
            return stats(out);
        if (sel == "span")
            return read_length("span", args.at(0), &span_, out);
        if (sel == "halflife")
            return read_length("halflife", args.at(0), &halflife_, out);
        // "size"
        capacity_ = capacity(cls_, minimum_, minimum_line().c_str(), args.at(0), out);
        if (!((float)pts_.size() > capacity_))
            return;
        while ((float)pts_.size() > capacity_)
            leave();
        range(out);
    }

private:
    std::string minimum_line() const
    {
        return std::string(cls_) + ": buffer size set to minimum = "
               + (quad_ ? "3" : "2");
    }
    // Of the zeros held, the oldest: a tie for the smallest or largest x
    // reports the oldest point among the tied.
    float zero() const { return zero_signs_.front() ? -0.0f : 0.0f; }
    size_t distinct_x() const { return xs_.size(); }
    void enter(const Point &p)
    {
        changes_++;
        pts_.push_back(p);
        hist_.enter(p);
        sums_.add(p.x, p.y, false);
        xs_[p.x]++;
        if (p.x == 0)
            zero_signs_.push_back(std::signbit(p.x));
    }
    void leave()
    {
        const Point p = pts_.front();
        changes_++;
        pts_.pop_front();
        hist_.leave(p);
        sums_.add(p.x, p.y, true);
        auto it = xs_.find(p.x);
        if (--it->second == 0)
            xs_.erase(it);
        if (p.x == 0)
            zero_signs_.pop_front();
    }
    void range(Outs &out) const
    {
        const long double hi = max_x(), lo = min_x();
        if (transpose_) {
            out.push_back(outlet(out_max(), (float)((hi - lo) * 0.5L)));
            out.push_back(outlet(out_min(), (float)((lo - hi) * 0.5L)));
        } else {
            out.push_back(outlet(out_max(), hi));
            out.push_back(outlet(out_min(), lo));
        }
    }
    void fit(Outs &out) const
    {
        const Fit f = current();
        const int ncoef = quad_ ? 3 : 2;
        const size_t exact_fit = quad_ ? 3 : 2;
        for (int i = 0; i < ncoef; i++) {
            Out o = outlet(i, f.coef[i], f.tol[i]);
            o.may_vanish = quad_ && !f.conditioned;
            out.push_back(o);
        }
        Out e = outlet(out_err(), f.err, f.err_tol);
        if ((weighted_ ? held_ : pts_.size()) == exact_fit) {
            e.value = 0; // set, not computed
            e.tol = 0;
        }
        e.may_vanish = quad_ && !f.conditioned;
        out.push_back(e);
        if (follow_) {
            Out v = eval(f, pts_.back().x);
            v.may_vanish = e.may_vanish;
            out.push_back(v);
        }
    }

    // ---- eval, vertex and stats: the fit the object would solve for them

    // The console line of the fit objects with no fit, and true, where the
    // points held determine none.
    bool no_fit(Outs &out) const
    {
        const char *why = nullptr;
        if ((float)pts_.size() < minimum_)
            why = quad_ ? "fewer than 3 points" : "fewer than 2 points";
        else if (min_x() == max_x())
            why = "x is constant";
        else if (quad_ && distinct_in_sums() < 3)
            why = restarted_ ? "fewer than 3 distinct x values since a jump past the "
                               "half-life forgot the points before it"
                             : "fewer than 3 distinct x values";
        else if (!quad_ && distinct_in_sums() < 2)
            why = "one x value since a jump past the half-life forgot the points before it";
        if (why)
            out.push_back(error(std::string(cls_) + ": no fit: " + why));
        return why != nullptr;
    }
    // What a parabola's object says when its rounded sums are singular.
    Out undetermined() const
    {
        return error(std::string(cls_) + ": no fit: the points do not determine a parabola");
    }
    Fit current() const
    {
        if (weighted_)
            return weighted_fit(nullptr);
        return solve(sums_, quad_, transpose_, min_x(), max_x(), hist_);
    }

    // ---- the half-life ---------------------------------------------------
    //
    // Each point keeps the log2 of its weight as e - clock: `clock` counts
    // the half-lives x_max has moved on by (at the half-life of each move),
    // e is the clock at the point's arrival less its own distance below
    // x_max in half-lives. So a change of T re-weights nothing, and T = 0
    // stops the clock. Whether a point is more than 40 half-lives away (a
    // restart, or a point left out) is decided on the quotient the object
    // computes, the rounded difference over T in double: that boundary is
    // the object's arithmetic, which the model repeats; the weights
    // themselves are taken from the definition.
    struct Weight {
        __float128 e = 0;
        bool in = true; // false: left out, too far below x_max
    };
    void weigh(const Point &p)
    {
        changes_++;
        Weight w;
        w.e = clock_;
        if (pts_.empty() || halflife_ == 0 || p.x == max_x()) {
            // weight 1
        } else {
            weighted_ = true;
            const float top = max_x();
            const double halvings =
                (double)((long double)p.x - (long double)top) / (double)halflife_;
            const __float128 gap =
                ((__float128)p.x - (__float128)top) / (__float128)halflife_;
            if (halvings > 40) {
                ws_.valid = false;
                first_in_ = wts_.size();
                sums_xs_.clear();
                held_ = 0;
                ops_ = 0;
                raises_ = 0;
                restarted_ = true;
            } else if (halvings > 0) {
                const __float128 before = clock_;
                clock_ += gap;
                w.e = clock_;
                raises_++;
                if (ws_.valid)
                    ws_scale(std::exp2l((long double)(before - clock_)));
            } else if (halvings < -40) {
                w.in = false;
            } else {
                w.e = clock_ + gap;
            }
        }
        wts_.push_back(w);
        if (ws_.valid)
            ws_add(w, p);
        if (w.in) {
            sums_xs_[p.x]++;
            held_++;
            ops_++;
        }
    }
    // The weighted fit of the points in the sums, with its tolerances; the
    // solution itself into *out when given. It is solved in long double
    // over the basis 1, t, t^2 with t = (x - r) / S, r the x of the
    // heaviest point (the newest of them) and S the largest |x - r|: so the
    // points near the heavy end keep their digits however far the rest lie
    // (a weighted mean far from them would take those digits), and the
    // system is as well-conditioned as the data allow.
    // The fit, eval, vertex and stats of one state share one solve, from
    // the sums kept as the points come (WSums); every 64th solve is also
    // made two-pass from the points, and the two must agree to well
    // within the tolerance.
    Fit weighted_fit(Weighted *out) const
    {
        if (solved_at_ != changes_) {
            // A solve that finds no fit leaves the Weighted as it finds it.
            solved_ = Weighted();
            solved_fit_ = solve_weighted(&solved_);
            solved_at_ = changes_;
            if (++solves_ % 64 == 0)
                check_two_pass();
        }
        if (out)
            *out = solved_;
        return solved_fit_;
    }
    // The weight of a point, from its own e: 2^(e - clock).
    long double weight(const Weight &w) const
    {
        return std::exp2l((long double)(w.e - clock_));
    }
    // The weighted sums, in __float128, about the references r0 and ry0
    // (the heaviest point's x and y when they were last made from the
    // points): with u = x - r0, v = y - ry0 and w each weight, U_k = sum
    // w u^k, V_k = sum w u^k v, VV = sum w v^2, P_k = sum w x^k and W2 =
    // sum w^2; the heaviest point (the newest of the heaviest) and the
    // x-range of the points in them. Kept as the points come once a solve
    // made them (valid), scaled by 2^-g when the clock moves by g: one
    // rounding of a long double factor per move, far below the object's
    // double factors. Made again about the heavy point when it has moved
    // so far from r0, against the spread of the heavy points, that the
    // change of basis would cost more than 20 of their 113 bits.
    struct WSums {
        bool valid = false, any = false;
        float r0 = 0, ry0 = 0;
        __float128 U[5] = {}, V[3] = {}, VV = 0, P[5] = {}, W2 = 0;
        __float128 heavy_e = 0;
        float heavy_x = 0, heavy_y = 0, lo = 0, hi = 0;
    };
    void ws_add(const Weight &wt, const Point &p) const
    {
        if (!wt.in)
            return;
        WSums &s = ws_;
        const __float128 w = weight(wt);
        const __float128 u = (__float128)p.x - (__float128)s.r0;
        const __float128 v = (__float128)p.y - (__float128)s.ry0;
        __float128 z = w, zx = w;
        const int d = quad_ ? 3 : 2; // powers of x up to x^(2d - 2)
        for (int k = 0; k < 2 * d - 1; k++) {
            s.U[k] += z;
            if (k < d)
                s.V[k] += z * v;
            s.P[k] += zx;
            z *= u;
            zx *= (__float128)p.x;
        }
        s.VV += w * v * v;
        s.W2 += w * w;
        if (!s.any || wt.e >= s.heavy_e) {
            s.heavy_e = wt.e;
            s.heavy_x = p.x;
            s.heavy_y = p.y;
        }
        s.lo = s.any ? std::min(s.lo, p.x) : p.x;
        s.hi = s.any ? std::max(s.hi, p.x) : p.x;
        s.any = true;
    }
    void ws_scale(long double f) const
    {
        WSums &s = ws_;
        const int d = quad_ ? 3 : 2;
        for (int k = 0; k < 2 * d - 1; k++) {
            s.U[k] *= f;
            s.P[k] *= f;
            if (k < d)
                s.V[k] *= f;
        }
        s.VV *= f;
        s.W2 *= (__float128)f * f;
    }
    // The index of the heaviest point in the sums (the newest of the
    // heaviest), or pts_.size() when there is none.
    size_t heaviest() const
    {
        size_t heavy = pts_.size();
        for (size_t i = first_in_; i < pts_.size(); i++)
            if (wts_[i].in && (heavy == pts_.size() || wts_[i].e >= wts_[heavy].e))
                heavy = i;
        return heavy;
    }
    // The sums made from the points, about the heaviest of them.
    void ws_build() const
    {
        const size_t heavy = heaviest();
        ws_ = WSums();
        ws_.valid = true;
        if (heavy == pts_.size())
            return;
        ws_.r0 = pts_[heavy].x;
        ws_.ry0 = pts_[heavy].y;
        for (size_t i = first_in_; i < pts_.size(); i++)
            ws_add(wts_[i], pts_[i]);
    }
    // The moments over t = (x - ref) / S from the sums: M_k = sum w t^k,
    // R_k = sum w t^k (y - ry0).
    void ws_moments(long double ref, long double S, __float128 M[5], __float128 R[3]) const
    {
        static const int binom[5][5] = {
            {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};
        const __float128 dt = -((__float128)ref - (__float128)ws_.r0), s = S;
        __float128 sk = 1;
        const int d = quad_ ? 3 : 2;
        for (int k = 0; k < 5; k++)
            M[k] = 0;
        for (int k = 0; k < 3; k++)
            R[k] = 0;
        for (int k = 0; k < 2 * d - 1; k++) {
            __float128 m = 0, r = 0, dp = 1;
            for (int j = k; j >= 0; j--) {
                m += binom[k][j] * dp * ws_.U[j];
                if (k < d)
                    r += binom[k][j] * dp * ws_.V[j];
                dp *= dt;
            }
            M[k] = m / sk;
            if (k < d)
                R[k] = r / sk;
            sk *= s;
        }
    }
    Fit solve_weighted(Weighted *out) const
    {
        if (!ws_.valid)
            ws_build();
        if (!ws_.any)
            return Fit();
        const long double ref = ws_.heavy_x;
        const long double S = std::max((long double)ws_.hi - ref, ref - (long double)ws_.lo);
        if (!(S > 0))
            return Fit();
        __float128 M[5], R[3];
        ws_moments(ref, S, M, R);
        if ((float)ref != ws_.r0) {
            // The spread of the heavy points in t, against the distance of
            // r0 from them.
            const __float128 mt = M[1] / M[0], var = M[2] / M[0] - mt * mt;
            const __float128 dt = ((__float128)ref - (__float128)ws_.r0) / (__float128)S;
            if (!(dt * dt <= 0x1p20 * var)) {
                ws_build();
                ws_moments(ref, S, M, R);
            }
        }
        const int d = quad_ ? 3 : 2;
        const __float128 W = ws_.U[0];
        long double Ml[5], Rl[3], moment[5];
        const long double X = hist_.max_x;
        for (int k = 0; k < 5; k++) {
            Ml[k] = (long double)M[k];
            moment[k] = (long double)(ws_.P[k] / W) / std::pow(X, (long double)k);
        }
        for (int k = 0; k < 3; k++)
            Rl[k] = (long double)R[k];
        const long double ry = ws_.ry0;
        const long double ym = (long double)((__float128)ws_.ry0 + ws_.V[0] / W);
        const long double xm = (long double)((__float128)ws_.r0 + ws_.U[1] / W);
        // The residual about the solution, from the same sums: sum w (v -
        // beta' . phi(t))^2, a quadratic form that is stationary at the
        // exact solution, so a long double beta' costs it nothing; and the
        // sum of squares of y about its weighted mean.
        auto residual = [&](const long double beta[3], long double *Q, long double *Syy) {
            __float128 q = ws_.VV;
            for (int i = 0; i < d; i++) {
                q -= 2 * (__float128)beta[i] * R[i];
                for (int j = 0; j < d; j++)
                    q += (__float128)beta[i] * (__float128)beta[j] * M[i + j];
            }
            *Q = q > 0 ? (long double)q : 0;
            const __float128 syy = ws_.VV - ws_.V[0] * ws_.V[0] / W;
            *Syy = syy > 0 ? (long double)syy : 0;
        };
        return finish_weighted(out, ref, S, ry, Ml, Rl, (long double)W, (long double)ws_.W2,
                               xm, ym, moment, residual);
    }
    // The same fit two-pass from the points and their weights, each taken
    // from its own e.
    Fit solve_weighted_two_pass(Weighted *out) const
    {
        const int d = quad_ ? 3 : 2;
        std::vector<long double> w(pts_.size(), 0);
        const size_t heavy = heaviest();
        if (heavy == pts_.size())
            return Fit();
        const long double ref = pts_[heavy].x;
        long double S = 0;
        for (size_t i = first_in_; i < pts_.size(); i++)
            if (wts_[i].in) {
                w[i] = weight(wts_[i]);
                S = std::max(S, std::fabs((long double)pts_[i].x - ref));
            }
        if (!(S > 0))
            return Fit();
        // Compensated sums: of the weights, and of w y for the mean of y.
        long double W = 0, Wc = 0, SY = 0, SYc = 0, SX = 0, SXc = 0, W2 = 0;
        auto add = [](long double &sum, long double &c, long double v) {
            const long double t = sum + v;
            c += std::fabs(sum) >= std::fabs(v) ? (sum - t) + v : (v - t) + sum;
            sum = t;
        };
        long double M[5] = {0, 0, 0, 0, 0}, R[3] = {0, 0, 0}, moment[5] = {0, 0, 0, 0, 0};
        const long double X = hist_.max_x;
        for (size_t i = first_in_; i < pts_.size(); i++) {
            if (!wts_[i].in)
                continue;
            add(W, Wc, w[i]);
            add(SY, SYc, w[i] * pts_[i].y);
            add(SX, SXc, w[i] * pts_[i].x);
            W2 += w[i] * w[i];
            const long double t = ((long double)pts_[i].x - ref) / S;
            long double z = w[i];
            for (int k = 0; k < 2 * d - 1; k++) {
                M[k] += z;
                if (k < d)
                    R[k] += z * pts_[i].y;
                z *= t;
            }
            z = w[i];
            const long double xs = pts_[i].x / X;
            for (int k = 0; k < 2 * d - 1; k++) {
                moment[k] += z;
                z *= xs;
            }
        }
        W += Wc;
        for (int k = 0; k < 2 * d - 1; k++)
            moment[k] /= W;
        const long double ym = (SY + SYc) / W;
        auto residual = [&](const long double be[3], long double *Q, long double *Syy) {
            *Q = *Syy = 0;
            for (size_t i = first_in_; i < pts_.size(); i++) {
                if (!wts_[i].in)
                    continue;
                const long double t = ((long double)pts_[i].x - ref) / S;
                const long double e = pts_[i].y - (be[0] + be[1] * t + (quad_ ? be[2] * t * t : 0));
                *Q += w[i] * e * e;
                *Syy += w[i] * (pts_[i].y - ym) * (pts_[i].y - ym);
            }
        };
        return finish_weighted(out, ref, S, 0, M, R, W, W2, (SX + SXc) / W, ym, moment,
                               residual);
    }
    // The two solves agree on the coefficients and the residual within a
    // quarter of the tolerance the object is held to.
    void check_two_pass() const
    {
        const Fit f = solved_fit_;
        const Fit g = solve_weighted_two_pass(nullptr);
        if (!f.conditioned)
            return;
        const int d = quad_ ? 3 : 2;
        for (int i = 0; i < d; i++)
            if (f.tol[i] >= 0 && !(std::fabs(f.coef[i] - g.coef[i]) <= f.tol[i] / 4))
                model_fault("coefficient", i, f.coef[i], g.coef[i], f.tol[i]);
        if (f.err_tol >= 0 && !(std::fabs(f.err - g.err) <= f.err_tol / 4))
            model_fault("residual", 0, f.err, g.err, f.err_tol);
    }
    [[noreturn]] void model_fault(const char *what, int i, long double kept, long double two_pass,
                                  long double tol) const
    {
        fprintf(stderr, "\n*** %s: the weighted model's kept sums and its two-pass solve differ:"
                " %s %d %.12Lg against %.12Lg (tolerance %.6Lg)\n", cls_, what, i, kept,
                two_pass, tol);
        abort();
    }
    // The fit from the moments over t = (x - ref) / S, M_k = sum w t^k and
    // R_k = sum w t^k (y - ry); `residual` gives the weighted residual sum
    // of squares for a solution over that basis and the sum of squares of
    // y about its weighted mean.
    template <class Residual>
    Fit finish_weighted(Weighted *out, long double ref, long double S, long double ry,
                        const long double M[5], const long double R[3], long double W,
                        long double W2, long double xm, long double ym,
                        const long double moment[5], Residual residual) const
    {
        Fit f;
        Weighted r;
        const int d = quad_ ? 3 : 2;
        for (int k = 0; k < 5; k++)
            r.moment[k] = moment[k];
        long double g[3][3], gi[3][3];
        for (int i = 0; i < d; i++)
            for (int j = 0; j < d; j++)
                g[i][j] = M[i + j];
        if (!invert(d, g, gi))
            return f;
        long double be[3] = {0, 0, 0};
        for (int i = 0; i < d; i++)
            for (int j = 0; j < d; j++)
                be[i] += gi[i][j] * R[j];
        long double Q = 0, Syy = 0;
        residual(be, &Q, &Syy);
        be[0] += ry;
        r.W2 = W2;
        r.xm = xm;
        r.syy = Syy;
        for (int i = 0; i < d; i++)
            for (int j = 0; j < d; j++)
                r.gi[i][j] = gi[i][j];
        if (held_ == (size_t)d)
            Q = 0;
        r.ref = ref;
        r.S = S;
        for (int i = 0; i < d; i++)
            r.beta[i] = be[i];
        r.ok = true;
        const exact::Value at0 = r.at(0);
        r.raw_a = at0.y;
        r.raw_b = at0.slope;
        r.c = quad_ ? be[2] / (S * S) : 0;
        r.a = r.raw_a;
        r.b = r.raw_b;
        if (transpose_) {
            if (quad_) {
                const exact::Value mid =
                    r.at(((long double)min_x() + (long double)max_x()) / 2);
                r.a = mid.y;
                r.b = mid.slope;
            } else {
                r.a = ym; // the weighted mean of y
            }
        }
        r.rss = Q;
        r.W = W;
        f.coef[0] = r.a;
        f.coef[1] = r.b;
        f.coef[2] = r.c;
        f.err = std::sqrt(Q / W);
        f.rss = Q;
        // The object's sums carry the rounding of each addition and
        // scaling in long double, relative to the total weight, and each
        // weight that of the double factors that made it: an ulp or so for
        // each, and the double quotient of up to 40 half-lives an ulp of
        // 40 in the exponent.
        const long double ul = LDBL_EPSILON / 2, ud = DBL_EPSILON / 2;
        const long double delta =
            SAFETY * (ul * (ops_ + raises_) + ud * (2 * (long double)raises_ + 64));
        bound(f, quad_, r.moment, r.raw_a, r.raw_b, r.c, hist_, delta);
        if (out)
            *out = r;
        return f;
    }
    exact::Value weighted_value(float at) const
    {
        Weighted w;
        weighted_fit(&w);
        return w.ok ? w.at(at) : exact::Value();
    }
    size_t distinct_in_sums() const { return window_ ? xs_.size() : sums_xs_.size(); }

    // "eval X y slope [curvature]" at x = at, from the exact fit. The error
    // of the scaled coefficients is at most tb (3 tb for a and b, as the
    // fit is held to), so at r = |at| / X the value is within
    // 3 tb Y (1 + r + r^2), the slope within 3 tb Y / X (1 + 2 r) and the
    // curvature within 2 tb Y / X^2; the object evaluates in long double
    // about a reference inside the data, whose rounding is added on terms
    // of up to (|at| + X) times the scale of each.
    Out eval(const Fit &f, float at) const
    {
        const exact::Value v = weighted_ ? weighted_value(at)
                               : quad_ ? exact::eval_quad(sums_, at)
                                       : exact::eval_line(sums_, at);
        Out o = message(out_fit(), "eval");
        o.values = {at, v.y, v.slope};
        if (quad_)
            o.values.push_back(v.curvature);
        o.tols.assign(o.values.size(), -1);
        o.tols[0] = 0;
        if (!f.conditioned || !v.ok)
            return o;
        const long double r = std::fabs((long double)at) / f.X;
        const long double w = std::fabs((long double)at) + f.X;
        const long double c = quad_ ? std::fabs(v.curvature) / 2 : 0;
        const long double round = 64 * LDBL_EPSILON;
        const long double slope_terms = std::fabs(v.slope) + 2 * c * w;
        o.tols[1] = 3 * f.tb * f.Y * (1 + r + (quad_ ? r * r : 0))
                    + round * (f.Y + std::fabs(v.y) + slope_terms * w + c * w * w);
        o.tols[2] = 3 * f.tb * f.Y / f.X * (1 + (quad_ ? 2 * r : 0)) + round * slope_terms;
        if (quad_)
            o.tols[3] = 2 * f.tb * f.Y / (f.X * f.X) + round * c;
        return o;
    }

    // "vertex xv yv". Where |c| is within its tolerance of 0 the object may
    // find it 0 (the line "no vertex") or send any vertex; where the scaled
    // c' = c X^2 / Y is beyond 4 tb the vertex moves by at most
    // X (3 tb + 2 |xv / X| tb) / (2 |c'| - 2 tb) (from -b' / 2c' with b'
    // off by 3 tb and c' by tb), and yv, where the slope is 0, by the error
    // of the value there, the slope's error times that move and c times
    // its square; in between any vertex is good.
    void vertex(Outs &out) const
    {
        if (no_fit(out))
            return;
        const Fit f = current();
        Out v = message(out_fit(), "vertex");
        long double xv = 0, yv = 0;
        bool has;
        if (weighted_) {
            Weighted w;
            weighted_fit(&w);
            has = w.ok && w.beta[2] != 0;
            if (has) {
                const long double tv = -w.beta[1] / (2 * w.beta[2]);
                xv = w.ref + tv * w.S;
                yv = w.beta[0] - w.beta[1] * w.beta[1] / (4 * w.beta[2]);
            }
        } else {
            has = exact::vertex_quad(sums_, &xv, &yv);
        }
        v.values = {xv, yv};
        v.tols = {-1, -1};
        const Out line = error(std::string(cls_)
                               + ": no vertex: the fit is a straight line (c is 0)");
        if (!f.conditioned) {
            out.push_back(alternative(v, 1));
            out.push_back(alternative(line, 2));
            out.push_back(alternative(undetermined(), 3));
            return;
        }
        const long double c = std::fabs(f.coef[2]);
        if (!has || c <= f.tol[2]) {
            out.push_back(alternative(v, 1));
            out.push_back(alternative(line, 2));
            return;
        }
        const long double cs = c * f.X * f.X / f.Y, tb = f.tb;
        if (cs >= 4 * tb) {
            const long double r = std::fabs(xv) / f.X;
            const long double dx = f.X * (3 * tb + 2 * r * tb) / (2 * cs - 2 * tb);
            const long double ty = 3 * tb * f.Y * (1 + r + r * r);
            const long double ts = 3 * tb * f.Y / f.X * (1 + 2 * r);
            const long double round = 64 * LDBL_EPSILON * (f.Y + std::fabs(yv) + c * (std::fabs(xv) + f.X) * (std::fabs(xv) + f.X));
            v.tols[0] = dx + 64 * LDBL_EPSILON * (std::fabs(xv) + f.X);
            v.tols[1] = ty + ts * dx + (c + f.tol[2]) * dx * dx + round;
        }
        out.push_back(v);
    }

    // "stats n r2 se_a se_b [se_c]": n exactly; with no degree of freedom
    // left r2 1 and every error 0 exactly. Otherwise, with Q the exact
    // residual sum of squares (off by at most n T in the object) and S the
    // sum of squares of y about its mean (off by at most
    // Es = 16 SAFETY u updates Y^2, the same bound as a minimum over one
    // coefficient of at most Y), r2 = 1 - Q / S within
    // (n T + Q Es / S) / (S - Es) where S > 4 Es. Each standard error is
    // the root of Q / (n - d) times a diagonal entry of the inverse of the
    // normal matrix (or a quadratic form in it, transposed), whose relative
    // error is at most d^2 |G^-1|^2 delta / (1 - d |G^-1| delta); the error
    // is what both bounds together allow.
    void stats(Outs &out) const
    {
        if (no_fit(out))
            return;
        const Fit f = current();
        const int d = quad_ ? 3 : 2;
        const long double n = (long double)pts_.size();
        Out o = message(out_fit(), "stats");
        o.values.assign(2 + d, 0);
        o.tols.assign(2 + d, 0);
        o.values[0] = n;
        o.values[1] = 1;
        const bool undetermined_too = quad_ && !f.conditioned;
        if (weighted_) {
            weighted_stats(f, o);
        } else if (n > d) {
            const exact::Spread sp = exact::spread(sums_, quad_, transpose_, min_x(), max_x());
            const long double Q = f.rss, S = sp.syy;
            o.values[1] = S > 0 ? 1 - Q / S : 1;
            const long double v[3] = {sp.va, sp.vb, sp.vc};
            for (int i = 0; i < d; i++)
                o.values[2 + i] = std::sqrt(Q / (n - d) * v[i]);
            for (int i = 1; i < 2 + d; i++)
                o.tols[i] = -1;
            if (f.conditioned && sp.ok) {
                const long double u = LDBL_EPSILON / 2;
                const long double Es = 16 * SAFETY * u * hist_.updates * f.Y * f.Y;
                if (S > 4 * Es)
                    o.tols[1] = (n * f.T + Q * Es / S) / (S - Es) + 64 * LDBL_EPSILON;
                if (d * f.gd < 0.5L) {
                    const long double rv = d * d * f.ginv * f.gd / (1 - d * f.gd);
                    for (int i = 0; i < d; i++) {
                        const long double se = o.values[2 + i];
                        const long double hi = std::sqrt((Q + n * f.T) / (n - d) * v[i] * (1 + rv));
                        const long double lo = std::sqrt(std::max<long double>(0, Q - n * f.T) / (n - d)
                                                         * v[i] * std::max<long double>(0, 1 - rv));
                        o.tols[2 + i] = std::max(hi - se, se - lo) + 64 * LDBL_EPSILON * se;
                    }
                }
            }
        }
        if (undetermined_too) {
            out.push_back(alternative(o, 1));
            out.push_back(alternative(undetermined(), 2));
            return;
        }
        out.push_back(o);
    }
    // Weighted stats: r2 = 1 - Q / S with Q and S the weighted sums of
    // squares (S about the weighted mean of y); with Kish's effective count
    // n_eff = W^2 / sum w^2 above d, each standard error is the root of
    // Q / (n_eff - d) times the variance of the coefficient as sent per
    // unit of it (from the inverse of the weighted normal matrix), else 0.
    // The bounds are those of the unweighted stats with the total weight W
    // for the count, and the relative error of n_eff (its two sums off by
    // delta each) carried into n_eff - d; near n_eff = d either answer.
    void weighted_stats(const Fit &f, Out &o) const
    {
        Weighted w;
        weighted_fit(&w);
        const int d = quad_ ? 3 : 2;
        for (int i = 1; i < 2 + d; i++)
            o.tols[i] = -1;
        if (!w.ok)
            return;
        const long double Q = w.rss, S = w.syy, W = w.W;
        o.values[1] = S > 0 ? 1 - Q / S : 1;
        if (held_ == (uint64_t)d) // fitted exactly: Q is 0
            o.tols[1] = 0;
        if (f.conditioned) {
            const long double Es = 16 * f.delta * W * f.Y * f.Y;
            if (S > 4 * Es && held_ != (uint64_t)d)
                o.tols[1] = (W * f.T + Q * Es / S) / (S - Es) + 64 * LDBL_EPSILON;
        }
        const long double neff = W * W / w.W2;
        const long double en = 3 * f.delta * neff;
        // The variances per unit of the residual variance, of a and b at
        // the centre they are sent about and of c.
        long double centre = 0;
        if (transpose_)
            centre = quad_ ? ((long double)min_x() + (long double)max_x()) / 2 : w.xm;
        const long double tc = (centre - w.ref) / w.S;
        const long double phi[3] = {1, tc, tc * tc}, psi[3] = {0, 1 / w.S, 2 * tc / w.S};
        auto form = [&](const long double *g) {
            long double v = 0;
            for (int i = 0; i < d; i++)
                for (int j = 0; j < d; j++)
                    v += g[i] * w.gi[i][j] * g[j];
            return v;
        };
        const long double v[3] = {transpose_ && !quad_ ? 1 / W : form(phi), form(psi),
                                  quad_ ? w.gi[2][2] / (w.S * w.S * w.S * w.S) : 0};
        if (neff <= d - en) {
            for (int i = 0; i < d; i++)
                o.tols[2 + i] = 0; // 0 exactly
            return;
        }
        const long double m = neff - d;
        for (int i = 0; i < d; i++)
            o.values[2 + i] = std::sqrt(std::max<long double>(0, Q / m * v[i]));
        if (!(neff > d + en) || !f.conditioned || !(d * f.gd < 0.5L) || !(en < 0.5L * m))
            return;
        const long double rv = d * d * f.ginv * f.gd / (1 - d * f.gd);
        for (int i = 0; i < d; i++) {
            const long double se = o.values[2 + i];
            const long double hi = std::sqrt((Q + W * f.T) / (m - en) * v[i] * (1 + rv));
            const long double lo = std::sqrt(std::max<long double>(0, Q - W * f.T) / (m + en)
                                             * v[i] * std::max<long double>(0, 1 - rv));
            o.tols[2 + i] = std::max(hi - se, se - lo) + 64 * LDBL_EPSILON * se;
        }
    }
    void clear(Outs &out)
    {
        if (!pts_.empty())
            out.push_back(outlet(out_size(), 0));
        changes_++;
        ws_ = WSums();
        pts_.clear();
        hist_ = History();
        sums_.clear();
        xs_.clear();
        zero_signs_.clear();
        wts_.clear();
        first_in_ = 0;
        clock_ = 0;
        weighted_ = restarted_ = false;
        sums_xs_.clear();
        held_ = ops_ = raises_ = 0;
    }
    void read_length(const char *what, float t, float *setting, Outs &out)
    {
        if (!(t >= 0) || std::isinf(t)) {
            out.push_back(error(std::string(cls_) + ": " + what
                                + " must be a positive number, or 0 for off"));
            return;
        }
        *setting = t;
    }
    // "now X": with a span, the oldest points more than the span below X go;
    // when any did, the count and the report of a point follow.
    void now(const Args &args, Outs &out)
    {
        if (args.size() != 1 || args[0].is_symbol || !std::isfinite((float)args[0].f)) {
            out.push_back(error(std::string(cls_) + ": now needs one finite number: now X"));
            return;
        }
        if (!(span_ > 0)) {
            out.push_back(error(std::string(cls_) + ": now needs a span: set one with span T"));
            return;
        }
        const float at = (float)args[0].f;
        size_t gone = 0;
        while (gone < pts_.size() && span_drops(at, pts_[gone].x))
            gone++;
        if (!gone)
            return;
        for (size_t i = 0; i < gone; i++)
            leave();
        out.push_back(outlet(out_size(), (float)pts_.size()));
        report(out);
    }

    const char *cls_;
    bool quad_, window_;
    bool transpose_ = false;
    bool follow_ = false;
    float capacity_ = 0, minimum_ = 0, threshold_ = 0;
    std::deque<Point> pts_;
    History hist_;
    exact::Sums sums_;                // of the points held
    std::map<float, uint32_t> xs_;    // their x values, each with its count
    std::deque<bool> zero_signs_;     // the sign of each zero x held, oldest first
    float span_ = 0;                  // the windows' span, 0 for none
    float halflife_ = 0;              // the cumulative fits' half-life, 0 for none
    // The half-life's weights (cumulative fits): one per point since the
    // clear, whether any weight is not 1, whether a jump past 40
    // half-lives emptied the sums, the points in the sums and their
    // distinct x, and the additions and raises of x_max since the sums
    // began.
    std::vector<Weight> wts_;
    size_t first_in_ = 0; // the points before it went with a restart
    __float128 clock_ = 0;
    bool weighted_ = false, restarted_ = false;
    std::map<float, uint32_t> sums_xs_;
    uint64_t held_ = 0, ops_ = 0, raises_ = 0;
    // Counts every change of the points or weights: the solve kept is that
    // of solved_at_; solves_ counts the solves, and ws_ holds the weighted
    // sums.
    uint64_t changes_ = 0;
    mutable uint64_t solved_at_ = ~uint64_t(0);
    mutable Fit solved_fit_;
    mutable Weighted solved_;
    mutable uint64_t solves_ = 0;
    mutable WSums ws_;
};

// What a block store (common/store.h) holds and has allocated, kept by its
// rules from the messages alone: the size of its blocks, the sequence
// numbers of the oldest and one past the newest slot, whether a spare
// block is kept, the entries of the directory (0: none). `fail` says the
// next allocation fails, as the host makes it under no_memory; every call
// that allocates clears it.
//
// The blocks follow the capacity a store is reserved for while it is
// empty: 2^min_shift slots, doubled while 64 of them hold less than the
// capacity and a block of twice as many slots stays within 512 KB. Blocks
// of 64 KB and more come from the system; a clear keeps one of them as the
// spare, and the directory, where it frees everything of smaller blocks.
// The directory is made for the capacity, or SF_ROOM_LIMIT slots if fewer.
struct BlockBook {
    unsigned min_shift = 8;
    uint64_t room_limit = SF_ROOM_LIMIT;
    uint64_t slot_bytes = 4;
    unsigned shift = 0; // 0 until a reservation chose it
    uint64_t room = 0;  // the capacity last reserved for
    uint64_t first = 0, end = 0;
    bool spare = false;
    uint64_t dir_size = 0;
    bool fail = false;

    static constexpr uint64_t BLOCKS_PER_CAPACITY = 64;
    static constexpr uint64_t BLOCK_MAX = uint64_t(512) << 10;
    static constexpr uint64_t SYSTEM_BYTES = uint64_t(64) << 10;
    static constexpr uint64_t BLOCK_HEAD = 32;

    unsigned shift_now() const { return shift ? shift : min_shift; }
    uint64_t slots() const { return uint64_t(1) << shift_now(); }
    unsigned shift_for(uint64_t capacity) const
    {
        unsigned s = min_shift;
        while ((uint64_t(1) << s) * BLOCKS_PER_CAPACITY < capacity
               && (uint64_t(2) << s) * slot_bytes <= BLOCK_MAX)
            s++;
        return s;
    }
    uint64_t count() const { return end - first; }
    uint64_t span(uint64_t from, uint64_t n) const
    {
        return n == 0 ? 0 : ((from % slots()) + n - 1) / slots() + 1;
    }
    // The slots a directory is made for at a capacity of n: at most the
    // fuzz build's SF_ROOM_LIMIT.
    uint64_t room_for(uint64_t n) const { return n < room_limit ? n : room_limit; }
    // Directory entries for n slots wherever they start.
    uint64_t entries(uint64_t n) const
    {
        const uint64_t blocks = n < 2 ? 1 : (n - 2) / slots() + 2;
        uint64_t e = 1;
        while (e < blocks)
            e <<= 1;
        return e;
    }
    // The blocks, spare and directory alive.
    long alive() const
    {
        return (long)span(first, count()) + (spare ? 1 : 0) + (dir_size ? 1 : 0);
    }
    bool allocate()
    {
        const bool ok = !fail;
        fail = false;
        return ok;
    }
    bool starts_block() const { return first == end || end % slots() == 0; }
    // store_reserve: an empty store first takes the blocks for n slots (a
    // spare of another size goes, and so does a directory larger than the
    // new blocks need).
    bool reserve(uint64_t n)
    {
        room = n;
        if (count() == 0) {
            const unsigned s = shift_for(n);
            if (s != shift_now()) {
                spare = false;
                shift = s;
                if (dir_size > entries(room_for(n)))
                    dir_size = 0;
            }
            shift = s;
        }
        if (dir_size >= entries(room_for(n)))
            return true;
        if (!allocate())
            return false;
        dir_size = entries(room_for(n));
        return true;
    }
    // store_ready: room in the directory for the block the push may start
    // (for the capacity last reserved, when there is none), and that block
    // as the spare.
    bool ready()
    {
        if (!starts_block())
            return true;
        if (dir_size == 0 && room && !reserve(room))
            return false;
        const uint64_t blocks = span(first, count() + 1);
        if (blocks > dir_size) {
            uint64_t want = dir_size ? dir_size : 1;
            while (want < blocks)
                want <<= 1;
            if (!allocate())
                return false;
            dir_size = want;
        }
        if (spare)
            return true;
        if (!allocate())
            return false;
        spare = true;
        return true;
    }
    void push()
    {
        if (starts_block())
            spare = false;
        end++;
    }
    void pop()
    {
        first++;
        if (first % slots() == 0 || first == end)
            spare = true; // a second spare is freed
    }
    // A cut: its blocks are freed, none becomes the spare.
    void cut(uint64_t n) { first += n; }
    void trim(uint64_t n)
    {
        if (dir_size == 0)
            return;
        if (count() == 0) {
            dir_size = 0;
            return;
        }
        uint64_t want = entries(room_for(n));
        while (want < span(first, count()))
            want <<= 1;
        if (want < dir_size && allocate())
            dir_size = want;
    }
    void release()
    {
        first = end;
        spare = false;
        dir_size = 0;
    }
    void clear()
    {
        if (BLOCK_HEAD + slots() * slot_bytes < SYSTEM_BYTES || dir_size == 0) {
            release();
            return;
        }
        spare = spare || count() > 0;
        first = end;
    }
};

// The model of ringkeep.
class RingModel : public Dispatcher {
public:
    // False from `created` when the host cannot create the object (a
    // symbol where the float argument goes).
    RingModel(const Args &create, Outs &out, unsigned block_min_shift)
    {
        book_.min_shift = block_min_shift;
        book_.slot_bytes = sizeof(float);
        created_ = create.empty() || !create[0].is_symbol;
        if (created_)
            capacity_ = capacity("ringkeep", 1, nullptr,
                                 create.empty() ? 0 : create[0].f, out);
    }
    bool created() const { return created_; }
    const History &history() const { return none_; } // holds no sums
    const std::deque<float> &values() const { return vals_; }
    float capacity_value() const { return capacity_; }
    // The store's bookkeeping.
    const BlockBook &book() const { return book_; }

protected:
    const char *name() const override { return "ringkeep"; }
    std::vector<Method> methods() const override
    {
        return {{"get", "f"}, {"size", "f"}, {"clear", ""}};
    }
    std::vector<Inlet> inlets() const override
    {
        return {{"float", "get"}, {"float", "size"}, {"bang", "clear"}};
    }
    bool has_list() const override { return false; }
    bool has_float() const override { return true; }
    void on_list(const Args &, Outs &) override {}

    void on_float(float f, Outs &out) override
    {
        book_.fail = no_memory_;
        if ((vals_.empty() && !book_.reserve((uint64_t)capacity_ + 1)) || !book_.ready()) {
            out.push_back(error("ringkeep: out of memory - value not stored"));
            return;
        }
        const float n = (float)vals_.size();
        out.push_back(outlet(2, capacity_ > n ? n + 1 : n));
        vals_.push_back(f);
        book_.push();
        if (n >= capacity_) {
            out.push_back(outlet(1, vals_.front()));
            vals_.pop_front();
            book_.pop();
        }
    }
    void on_bang(Outs &out) override
    {
        if (vals_.empty()) {
            out.push_back(post("ringkeep: buffer is empty"));
            return;
        }
        for (float v : vals_)
            out.push_back(outlet(0, v));
    }
    void on_method(const std::string &sel, const std::vector<float> &args,
                   Outs &out) override
    {
        book_.fail = no_memory_;
        if (sel == "clear") {
            vals_.clear();
            book_.clear();
            out.push_back(outlet(2, 0));
        } else if (sel == "size") {
            capacity_ = capacity("ringkeep", 1, nullptr, args.at(0), out);
            const uint64_t room = (uint64_t)capacity_ + 1;
            if (!((float)vals_.size() > capacity_)) {
                if (!vals_.empty())
                    book_.reserve(room);
                return;
            }
            book_.cut(vals_.size() - (uint64_t)capacity_);
            book_.trim(room);
            out.push_back(outlet(2, capacity_));
            while ((float)vals_.size() > capacity_) {
                out.push_back(outlet(1, vals_.front()));
                vals_.pop_front();
            }
        } else { // "get"
            if (vals_.empty()) {
                out.push_back(post("ringkeep: buffer is empty"));
                return;
            }
            const float n = (float)vals_.size();
            const float back = n - args.at(0); // counted from the oldest, 1-based
            if (!(back > 0 && back <= n)) {
                out.push_back(post("ringkeep: no value at requested index"));
                return;
            }
            out.push_back(outlet(0, vals_.at((size_t)std::ceil(back) - 1)));
        }
    }

private:
    bool created_ = true;
    History none_;
    float capacity_ = 1;
    std::deque<float> vals_;
    BlockBook book_;
};

} // namespace model
