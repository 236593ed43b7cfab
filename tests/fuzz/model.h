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
// coefficients this event belongs to may be missing (the object may find
// the system singular after rounding).
struct Out {
    testhost::Event::Kind kind;
    int outlet = -1;
    long double value = 0;
    long double tol = 0;
    bool may_vanish = false;
    std::string text;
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
// ('f' A_FLOAT, 'd' A_DEFFLOAT).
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
};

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
    const long double raw_a = s.raw_a, raw_b = s.raw_b, c = s.c;

    // Conditioning of the raw problem, as described above.
    const long double X = h.max_x, Y = h.max_y > 0 ? h.max_y : 1;
    long double moment[5];
    for (int k = 0; k < 2 * d - 1; k++)
        moment[k] = exact::power_sum(sums, k) / std::pow(X, (long double)k) / n;
    long double gs[3][3] = {}, gsi[3][3];
    for (int i = 0; i < d; i++)
        for (int j = 0; j < d; j++)
            gs[i][j] = moment[i + j];
    if (!invert(d, gs, gsi))
        return f;
    long double ginv = 0;
    for (int i = 0; i < d; i++) {
        long double row = 0;
        for (int j = 0; j < d; j++)
            row += std::fabs(gsi[i][j]);
        ginv = std::max(ginv, row);
    }
    const long double u = LDBL_EPSILON / 2;
    const long double delta = SAFETY * u * h.updates / n;
    if (!(ginv * delta < 0.5L))
        return f;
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
        return f;
    const long double tb = ginv * delta * (bmax + 1) / (1 - ginv * delta);
    f.tol[0] = 3 * tb * Y;
    f.tol[1] = 3 * tb * Y / X;
    f.tol[2] = tb * Y / (X * X);
    const long double T =
        (4 * delta * (1 + bsum) * (1 + bsum) + d * d * tb * tb) * Y * Y;
    f.err_tol = f.err > 0 ? std::min(std::sqrt(T), T / f.err) : std::sqrt(T);
    f.err_tol += f.err * 0x1p-52L;
    f.conditioned = true;
    return f;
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
        if (window) {
            transpose_ = create.size() >= 2;
            const float n = create.empty() || create[0].is_symbol ? 0 : create[0].f;
            capacity_ = capacity(cls, minimum, minimum_line().c_str(), n, out);
        } else {
            transpose_ = !create.empty();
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

    // Outlets by what they carry.
    int out_a() const { return 0; }
    int out_b() const { return 1; }
    int out_c() const { return 2; }
    int out_err() const { return quad_ ? 3 : 2; }
    int out_min() const { return quad_ ? 4 : 3; }
    int out_max() const { return quad_ ? 5 : 4; }
    int out_size() const { return quad_ ? 6 : 5; }

protected:
    const char *name() const override { return cls_; }
    std::vector<Method> methods() const override
    {
        if (window_)
            return {{"size", "d"}, {"clear", ""}};
        return {{"clear", ""}};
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
        if (window_)
            out.push_back(outlet(out_size(), count < capacity_ ? count + 1 : count));
        enter(p);
        if (window_ && count >= capacity_)
            leave();
        if (!window_)
            out.push_back(outlet(out_size(), (float)pts_.size()));
        if ((float)pts_.size() < threshold_)
            return;
        range(out);
        if (min_x() == max_x()) {
            out.push_back(post(std::string(cls_)
                               + ": x is constant - function is undefined"));
            return;
        }
        if (quad_ && distinct_x() < 3)
            return;
        fit(out);
    }
    void on_float(float, Outs &) override {}
    void on_bang(Outs &out) override { clear(out); }
    void on_method(const std::string &sel, const std::vector<float> &args,
                   Outs &out) override
    {
        if (sel == "clear")
            return clear(out);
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
        const Fit f = solve(sums_, quad_, transpose_, min_x(), max_x(), hist_);
        const int ncoef = quad_ ? 3 : 2;
        const size_t exact_fit = quad_ ? 3 : 2;
        for (int i = 0; i < ncoef; i++) {
            Out o = outlet(i, f.coef[i], f.tol[i]);
            o.may_vanish = quad_ && !f.conditioned;
            out.push_back(o);
        }
        Out e = outlet(out_err(), f.err, f.err_tol);
        if (pts_.size() == exact_fit) {
            e.value = 0; // set, not computed
            e.tol = 0;
        }
        e.may_vanish = quad_ && !f.conditioned;
        out.push_back(e);
    }
    void clear(Outs &out)
    {
        if (!pts_.empty())
            out.push_back(outlet(out_size(), 0));
        pts_.clear();
        hist_ = History();
        sums_.clear();
        xs_.clear();
        zero_signs_.clear();
    }

    const char *cls_;
    bool quad_, window_;
    bool transpose_ = false;
    float capacity_ = 0, minimum_ = 0, threshold_ = 0;
    std::deque<Point> pts_;
    History hist_;
    exact::Sums sums_;                // of the points held
    std::map<float, uint32_t> xs_;    // their x values, each with its count
    std::deque<bool> zero_signs_;     // the sign of each zero x held, oldest first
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
struct BlockBook {
    unsigned min_shift = 8;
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
                if (dir_size > entries(n))
                    dir_size = 0;
            }
            shift = s;
        }
        if (dir_size >= entries(n))
            return true;
        if (!allocate())
            return false;
        dir_size = entries(n);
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
        uint64_t want = entries(n);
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
