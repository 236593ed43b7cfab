// The fuzz driver the five fuzzers share: it turns the input bytes into an
// object and a sequence of messages, optionally wires outlets back to
// inlets (feedback), runs everything in the test host, compares every
// output with the reference model when there is no feedback, and checks
// the object's invariants after every message.
//
// Input layout, read front to back (FuzzedDataProvider takes integers from
// the end): creation arguments, up to two feedback connections, then
// messages until the bytes run out or MAX_MESSAGES are sent.
#pragma once

#include "../../common/pointwin.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "model.h"
#include "testhost.h"

namespace fuzz {

using model::Msg;
using model::Outs;
using testhost::Arg;
using testhost::Args;

constexpr int MAX_MESSAGES = 256;
constexpr int MAX_FEEDBACK_DEPTH = 4;
constexpr int MAX_FEEDBACK_MESSAGES = 16; // per top-level message

// Messages and inputs run, printed when the fuzzer exits.
struct Stats {
    const char *name = "?";
    uint64_t inputs = 0, messages = 0, nested = 0, compared = 0;
    uint64_t within_tolerance = 0, unconditioned = 0; // coefficients
    ~Stats()
    {
        fprintf(stderr,
                "%s: %" PRIu64 " inputs, %" PRIu64 " messages and %" PRIu64
                " more through feedback, %" PRIu64 " outputs compared with the model"
                " (%" PRIu64 " fit values within their tolerance, %" PRIu64
                " not compared: ill-conditioned)\n",
                name, inputs, messages, nested, compared, within_tolerance,
                unconditioned);
    }
};
inline Stats &stats()
{
    static Stats s;
    return s;
}

// What was sent so far, for the report of a failure.
inline std::vector<std::string> &trail()
{
    static std::vector<std::string> t;
    return t;
}

inline std::string show_float(double f)
{
    char b[64];
    snprintf(b, sizeof b, "%.9g", f);
    return b;
}

inline std::string show_args(const Args &args)
{
    std::string s;
    for (const Arg &a : args)
        s += " " + (a.is_symbol ? a.s : show_float(a.f));
    return s;
}

inline std::string show(const Msg &m)
{
    switch (m.kind) {
    case Msg::List: return "list" + show_args(m.args) + (m.no_memory ? " (no memory)" : "");
    case Msg::Float: return "float" + show_args(m.args) + (m.no_memory ? " (no memory)" : "");
    case Msg::Bang: return "bang";
    case Msg::Selector: return m.selector + show_args(m.args);
    case Msg::InletFloat: return "inlet " + std::to_string(m.inlet) + ": float" + show_args(m.args);
    case Msg::InletBang: return "inlet " + std::to_string(m.inlet) + ": bang";
    }
    return "?";
}

[[noreturn]] inline void fail(const std::string &what)
{
    fprintf(stderr, "\n*** %s: %s\nmessages so far:\n", stats().name, what.c_str());
    for (const std::string &s : trail())
        fprintf(stderr, "  %s\n", s.c_str());
    abort();
}

#define FUZZ_CHECK(cond, what)                                               \
    do {                                                                     \
        if (!(cond))                                                         \
            ::fuzz::fail(std::string(what) + " [" #cond "]");                \
    } while (0)

// ---- input bytes to messages ----------------------------------------------

inline float gen_float(FuzzedDataProvider &in)
{
    static const float special[] = {
        0.0f, -0.0f, 0.5f, 1.7f, 2.5f, -3.25f, 100, 1000, 65536, 1e6f,
        16777215.0f, 16777216.0f, 16777217.0f, 3e7f, 1e10f, 1e20f, 1e30f,
        -1e30f, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-20f, 1e-30f,
        std::numeric_limits<float>::denorm_min(), 1e-3f, 0.1f, -0.001f,
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity()};
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 128) // small whole numbers: well-conditioned data
        return (float)((int)(kind % 17) - 8);
    if (kind < 200)
        return (float)(int8_t)in.ConsumeIntegral<uint8_t>() / 8.0f;
    if (kind < 248)
        return special[in.ConsumeIntegral<uint8_t>() % (sizeof special / sizeof *special)];
    const uint32_t bits = in.ConsumeIntegral<uint32_t>();
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

inline Arg gen_atom(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegral<uint8_t>() < 24) {
        static const char *const symbols[] = {"a", "size", "-", "clear"};
        return Arg(symbols[in.ConsumeIntegral<uint8_t>() % 4]);
    }
    return Arg((double)gen_float(in));
}

inline Args gen_args(FuzzedDataProvider &in, int max)
{
    Args a;
    const int n = in.ConsumeIntegralInRange<int>(0, max);
    for (int i = 0; i < n; i++)
        a.push_back(gen_atom(in));
    return a;
}

inline Msg gen_message(FuzzedDataProvider &in, int extra_inlets)
{
    Msg m;
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 128) { // a point, the usual message
        m.kind = Msg::List;
        m.args = {Arg((double)gen_float(in)), Arg((double)gen_float(in))};
        m.no_memory = kind < 4;
    } else if (kind < 148) {
        m.kind = Msg::List;
        m.args = gen_args(in, 4);
    } else if (kind < 164) {
        m.kind = Msg::Float;
        m.args = {Arg((double)gen_float(in))};
        m.no_memory = kind < 150;
    } else if (kind < 176) {
        m.kind = Msg::Bang;
    } else if (kind < 208) {
        static const char *const selectors[] = {"size", "get", "clear", "foo"};
        m.kind = Msg::Selector;
        m.selector = selectors[in.ConsumeIntegral<uint8_t>() % 4];
        m.args = gen_args(in, 2);
    } else if (kind < 240) {
        m.kind = Msg::InletFloat;
        m.inlet = in.ConsumeIntegralInRange<int>(0, extra_inlets);
        m.args = {Arg((double)gen_float(in))};
    } else {
        m.kind = Msg::InletBang;
        m.inlet = in.ConsumeIntegralInRange<int>(0, extra_inlets);
    }
    return m;
}

inline void send_as_is(t_object *x, const Msg &m)
{
    switch (m.kind) {
    case Msg::List: return testhost::send_list(x, m.args);
    case Msg::Float: return testhost::send_float(x, m.args.at(0).f);
    case Msg::Bang: return testhost::send_bang(x);
    case Msg::Selector: return testhost::send_message(x, m.selector.c_str(), m.args);
    case Msg::InletFloat: return testhost::inlet_float(x, m.inlet, m.args.at(0).f);
    case Msg::InletBang: return testhost::inlet_bang(x, m.inlet);
    }
}

// Sends the message; with no_memory, the first node allocation it makes
// (if any) fails.
inline void send(t_object *x, const Msg &m)
{
    if (m.no_memory)
        testhost::fail_next_allocations(1);
    send_as_is(x, m);
    testhost::fail_next_allocations(0);
}

// The point a message adds, if it is one a fit object takes in.
inline bool point_of(const Msg &m, model::Point *p)
{
    if (m.kind != Msg::List || m.args.size() < 2 || m.args[0].is_symbol
        || m.args[1].is_symbol)
        return false;
    *p = {m.args[0].f, m.args[1].f};
    return std::isfinite(p->x) && std::isfinite(p->y);
}

// ---- comparison with the model --------------------------------------------

inline std::string show(const model::Out &o)
{
    switch (o.kind) {
    case testhost::Event::Outlet:
        return "outlet " + std::to_string(o.outlet) + " "
               + show_float((double)o.value)
               + (o.tol < 0 ? " (any)" : o.tol > 0 ? " +- " + show_float((double)o.tol) : "")
               + (o.may_vanish ? " (or no fit)" : "");
    case testhost::Event::Post: return "post: " + o.text;
    default: return "error: " + o.text;
    }
}

inline std::string show(const testhost::Event &e)
{
    switch (e.kind) {
    case testhost::Event::Outlet:
        return "outlet " + std::to_string(e.outlet) + " " + show_float(e.value);
    case testhost::Event::Post: return "post: " + e.text;
    default: return "error: " + e.text;
    }
}

inline bool value_matches(const model::Out &want, t_float got)
{
    if (want.tol < 0)
        return true;
    if (want.tol > 0 && std::isnan(got))
        return false;
    if (want.tol == 0) { // exactly: bit for bit, -0 included; any NaN
        const t_float w = (t_float)want.value;
        return (std::isnan(w) && std::isnan(got))
               || std::memcmp(&w, &got, sizeof w) == 0;
    }
    const long double v = want.value;
    const long double tol = want.tol + 0x1p-24L * (std::fabs(v) + want.tol)
                            + std::numeric_limits<float>::denorm_min();
    if (std::isinf(got)) // the nearest float to a value beyond the range
        return (got > 0) == (v > 0) && std::fabs(v) + tol >= FLT_MAX;
    return std::fabs((long double)got - v) <= tol;
}

inline bool matches(const model::Out &want, const testhost::Event &got)
{
    if (want.kind != got.kind)
        return false;
    if (want.kind != testhost::Event::Outlet)
        return want.text == got.text;
    return want.outlet == got.outlet && value_matches(want, got.value);
}

inline void compare(const Outs &want, const std::vector<testhost::Event> &got)
{
    size_t i = 0, j = 0;
    auto report = [&](const std::string &why) {
        std::string s = why + "\n  expected:";
        for (const auto &w : want)
            s += "\n    " + show(w);
        s += "\n  got:";
        for (const auto &g : got)
            s += "\n    " + show(g);
        fail(s);
    };
    while (i < want.size()) {
        if (want[i].may_vanish
            && (j >= got.size() || got[j].kind != want[i].kind
                || got[j].outlet != want[i].outlet)) {
            while (i < want.size() && want[i].may_vanish)
                i++;
            continue;
        }
        if (j >= got.size())
            report("an output is missing");
        if (!matches(want[i], got[j]))
            report("output " + std::to_string(j) + " differs from the model");
        stats().compared++;
        if (want[i].kind == testhost::Event::Outlet && want[i].tol != 0)
            ++(want[i].tol > 0 ? stats().within_tolerance : stats().unconditioned);
        i++;
        j++;
    }
    if (j != got.size())
        report("more outputs than the model has");
}

// ---- running one input ----------------------------------------------------

// A connection from an outlet back to an inlet, carrying a message made
// from the value that came out.
struct Feedback {
    int outlet;
    int kind;
    int inlet;
    float k;
    Msg message(t_float v) const
    {
        Msg m;
        switch (kind) {
        case 0: m.kind = Msg::InletFloat; m.inlet = inlet; m.args = {Arg((double)v)}; break;
        case 1: m.kind = Msg::List; m.args = {Arg((double)v), Arg((double)k)}; break;
        case 2: m.kind = Msg::List; m.args = {Arg((double)k), Arg((double)v)}; break;
        case 3: m.kind = Msg::InletBang; m.inlet = inlet; break;
        case 4: m.kind = Msg::Selector; m.selector = "clear"; break;
        case 5: m.kind = Msg::Selector; m.selector = "size"; m.args = {Arg((double)v)}; break;
        default: m.kind = Msg::Selector; m.selector = "get"; m.args = {Arg((double)v)}; break;
        }
        return m;
    }
};

// T gives: name, extra_inlets, setup(), Model, make_model(args, outs)
// (null when the host would not create the object), exact_under_feedback
// (the model still knows the state when messages come back through
// feedback: true where every message changes the object in one step
// before anything is sent), check(object, model or null, history).
// Whether a message will allocate, for targets that can tell
// (T::allocates(object, message)); else every message counts as one that
// may.
template <class T, class = void>
struct Allocation {
    static bool next(t_object *, const Msg &) { return true; }
};
template <class T>
struct Allocation<T, std::void_t<decltype(&T::allocates)>> {
    static bool next(t_object *x, const Msg &m) { return T::allocates(x, m); }
};

template <class T>
int run_one(const uint8_t *data, size_t size)
{
    static bool loaded = false;
    if (!loaded) {
        testhost::load(T::setup);
        stats().name = T::name;
        loaded = true;
    }
    stats().inputs++;
    trail().clear();
    FuzzedDataProvider in(data, size);

    const Args create = gen_args(in, 3);
    trail().push_back(std::string("create ") + T::name + show_args(create));
    Outs want;
    std::unique_ptr<typename T::Model> m(T::make_model(create, want));
    testhost::clear_events();
    t_object *x = testhost::create(T::name, create);
    FUZZ_CHECK((x != nullptr) == (m != nullptr), "creation differs from the model");
    if (!x)
        return 0;
    std::vector<testhost::Event> got = testhost::take_events();

    std::vector<Feedback> feedback;
    // One input in four has feedback, one in eight on two outlets.
    const int nfeedback = std::max(0, in.ConsumeIntegralInRange<int>(0, 7) - 5);
    for (int i = 0; i < nfeedback; i++) {
        Feedback f;
        f.outlet = in.ConsumeIntegralInRange<int>(0, testhost::outlet_count(x) - 1);
        f.kind = in.ConsumeIntegralInRange<int>(0, 6);
        f.inlet = in.ConsumeIntegralInRange<int>(0, T::extra_inlets);
        f.k = gen_float(in);
        feedback.push_back(f);
        trail().push_back("feedback: outlet " + std::to_string(f.outlet) + " -> "
                          + show(f.message(1.0f)) + " (1 standing for the value)");
    }
    const bool fed_back = !feedback.empty();
    if (!fed_back)
        compare(want, got);

    // With feedback the model is kept only where it still knows the state;
    // elsewhere the sums are checked against every point ever sent.
    const bool exact = !fed_back || T::exact_under_feedback;
    model::History everything;
    int depth = 0, budget = 0;
    auto deliver = [&](const Msg &sent) {
        // A refused allocation only matters to a message that makes one.
        Msg msg = sent;
        if (msg.no_memory && !Allocation<T>::next(x, msg))
            msg.no_memory = false;
        model::Point p;
        if (point_of(msg, &p)) {
            everything.enter(p);
            everything.leave(p);
        }
        Outs out;
        if (exact)
            out = m->apply(msg);
        send(x, msg);
        return out;
    };
    for (const Feedback &f : feedback) {
        testhost::connect(x, f.outlet, [&, f](t_float v) {
            if (depth >= MAX_FEEDBACK_DEPTH || budget <= 0)
                return;
            depth++;
            budget--;
            stats().nested++;
            deliver(f.message(v));
            depth--;
        });
    }

    for (int n = 0; n < MAX_MESSAGES && in.remaining_bytes() > 0; n++) {
        const Msg msg = gen_message(in, T::extra_inlets);
        trail().push_back(show(msg));
        budget = MAX_FEEDBACK_MESSAGES;
        want = deliver(msg);
        got = testhost::take_events();
        stats().messages++;
        if (!fed_back)
            compare(want, got);
        T::check(x, exact ? m.get() : nullptr, exact ? m->history() : everything);
    }

    testhost::disconnect_all(x);
    testhost::destroy(x);
    testhost::clear_events();
    testhost::run_ticks(1 << 30); // what a large release left to the clock
    FUZZ_CHECK(testhost::live_node_count() == 0, "nodes left after the object was deleted");
    return 0;
}

// ---- invariants ----------------------------------------------------------

// A sum of (x - rx)^k (y - ry)^j against the same sum over the points
// held: it may carry the rounding of every addition since the last clear,
// and of moving the reference and adding sums about another one, each a few
// units of the last place of the largest term. With a reference inside the
// data the terms stay below (2 max|x|)^k (2 max|y|)^j; the binomial
// re-expression about a new reference adds at most another 2^(k+j).
inline void check_sum(const char *what, long double held_sum, int k, int j,
                      long double rx, long double ry,
                      const std::vector<model::Point> &pts,
                      const model::History &h)
{
    long double exact = 0;
    for (const model::Point &p : pts)
        exact += std::pow(p.x - rx, k) * std::pow(p.y - ry, j);
    const long double u = LDBL_EPSILON / 2;
    const long double term = std::pow(4 * h.max_x, k) * std::pow(4 * h.max_y, j);
    const long double bound = 8 * u * (h.updates + 8) * h.updates * term;
    if (!(std::fabs(held_sum - exact) <= bound))
        fail(std::string("running sum ") + what + " = " + show_float((double)held_sum)
             + " but the points held give " + show_float((double)exact)
             + " (bound " + show_float((double)bound) + ")");
}

// True when the next push into a block store must allocate: it starts a
// block and there is no spare one, or no room in the directory.
template <class S>
bool store_push_allocates(const S &s)
{
    if (!(s.first == s.end || (s.end % S::SLOTS) == 0))
        return false;
    const uint64_t count = s.end - s.first + 1;
    const uint64_t blocks = ((s.first % S::SLOTS) + count - 1) / S::SLOTS + 1;
    return !s.spare || blocks > s.dir_size;
}

// True when the next point into a window must allocate: its store needs a
// block, or its sums more room for the capacity (after a reservation that
// found no memory).
template <class R>
bool window_push_allocates(const R *x)
{
    const uint64_t capacity = (uint64_t)x->BUFF_SIZE;
    return store_push_allocates(x->window.points) || capacity > x->window.room;
}

// The checks of a point window: the store holds SIZE points, and so do
// the window's sums, SIZE is within the capacity, the capacity is a whole
// number from the minimum to 2^24, the memory alive is the blocks those
// points need (one per block's worth, the one they straddle, a spare and
// the directory) and what the sums need for the capacity (the front's
// suffixes, the tree's pages and their list), the x-range is the one of the
// points. Returns the points held.
template <class R>
std::vector<model::Point> check_window(R *x, float minimum,
                                       const model::FitModel *exact)
{
    FUZZ_CHECK(x->BUFF_SIZE == std::floor(x->BUFF_SIZE), "capacity is not whole");
    FUZZ_CHECK(x->BUFF_SIZE >= minimum && x->BUFF_SIZE <= 16777216, "capacity out of range");
    FUZZ_CHECK(x->SIZE <= x->BUFF_SIZE, "count above capacity");
    FUZZ_CHECK(x->SIZE == std::floor(x->SIZE) && x->SIZE >= 0, "count is not whole");
    const auto &s = x->window.points;
    FUZZ_CHECK((float)(s.end - s.first) == x->SIZE, "the store holds another count of points");
    FUZZ_CHECK((float)window_total(x->window).sums.n == x->SIZE,
               "the window's sums hold another count of points");
    std::vector<model::Point> pts;
    for (uint64_t k = s.first; k < s.end; k++) {
        const auto &slot = store_at(s, k);
        pts.push_back({(float)slot.x, (float)slot.y});
    }
    const long blocks = (long)(pts.size() / std::remove_reference_t<decltype(s)>::SLOTS) + 2;
    testhost::run_ticks(1 << 30); // Pd's scheduler runs between messages
    long sums = (x->window.front ? 1 : 0) + (x->window.pages ? 1 : 0);
    for (uint64_t i = 0; x->window.pages && i < window_pages_for(x->window.leaves); i++)
        sums += x->window.pages[i] != nullptr;
    FUZZ_CHECK(x->window.leaves <= 4 * window_leaves_for((uint64_t)x->BUFF_SIZE)
                   || x->window.leaves == 0,
               "the window's tree is larger than its capacity needs");
    FUZZ_CHECK(testhost::live_node_count() <= blocks + 1 + (s.dir ? 1 : 0) + sums,
               "memory alive that the points held do not need");
    if (pts.empty())
        FUZZ_CHECK(testhost::live_node_count() <= 2 + sums, "memory alive for an empty window");
    if (!pts.empty()) {
        float lo = pts[0].x, hi = pts[0].x;
        for (const auto &p : pts) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
        FUZZ_CHECK(x->MIN_X == lo && x->MAX_X == hi, "x-range is not the one of the points held");
    }
    if (exact) {
        FUZZ_CHECK(x->BUFF_SIZE == exact->capacity_value(), "capacity differs from the model");
        const auto &mp = exact->points();
        FUZZ_CHECK(mp.size() == pts.size(), "points held differ from the model");
        for (size_t i = 0; i < pts.size(); i++)
            FUZZ_CHECK(mp[i].x == pts[i].x && mp[i].y == pts[i].y,
                       "points held differ from the model");
    }
    return pts;
}

// The checks of a cumulative fit: the exact count and the host count agree
// with the points since the last clear, nothing is allocated, and the
// x-range is theirs.
template <class R>
void check_cumulative(R *x, const model::FitModel &m)
{
    const auto &pts = m.points();
    FUZZ_CHECK(x->seen.count == pts.size(), "exact count differs from the points since the clear");
    FUZZ_CHECK(x->sums.n == (long double)pts.size(), "the sums hold another count of points");
    FUZZ_CHECK(x->SIZE == (float)pts.size(), "count differs from the points since the clear");
    FUZZ_CHECK(testhost::live_node_count() == 0, "a cumulative fit allocated nodes");
    if (!pts.empty()) {
        float lo = pts[0].x, hi = pts[0].x;
        for (const auto &p : pts) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
        FUZZ_CHECK(x->seen.min_x == lo && x->seen.max_x == hi, "x-range is not the one of the points");
    }
}

// The sums of the two engines, each as (x - rx)^k (y - ry)^j about their
// reference.
template <class S>
void check_quad_sums(const S &sums, const std::vector<model::Point> &pts, const model::History &h)
{
    const long double rx = sums.rx, ry = sums.ry;
    check_sum("u4", sums.u4, 4, 0, rx, ry, pts, h);
    check_sum("v2", sums.v2, 0, 2, rx, ry, pts, h);
    check_sum("u2", sums.u2, 2, 0, rx, ry, pts, h);
    check_sum("u2v", sums.u2v, 2, 1, rx, ry, pts, h);
    check_sum("u3", sums.u3, 3, 0, rx, ry, pts, h);
    check_sum("uv", sums.uv, 1, 1, rx, ry, pts, h);
    check_sum("u", sums.u, 1, 0, rx, ry, pts, h);
    check_sum("v", sums.v, 0, 1, rx, ry, pts, h);
}

template <class S>
void check_line_sums(const S &sums, const std::vector<model::Point> &pts, const model::History &h)
{
    const long double rx = sums.rx, ry = sums.ry;
    check_sum("v2", sums.v2, 0, 2, rx, ry, pts, h);
    check_sum("u2", sums.u2, 2, 0, rx, ry, pts, h);
    check_sum("uv", sums.uv, 1, 1, rx, ry, pts, h);
    check_sum("u", sums.u, 1, 0, rx, ry, pts, h);
    check_sum("v", sums.v, 0, 1, rx, ry, pts, h);
}

} // namespace fuzz
