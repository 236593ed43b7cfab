// The fuzz driver the five fuzzers share, built without coverage
// instrumentation: it turns the input bytes into an object and a sequence
// of messages, optionally wires outlets back to inlets (feedback), runs
// everything in the test host, compares every output with the reference
// model when there is no feedback, and runs the object's half's checks of
// its record: the cheap ones after every message, the full ones once per
// input (target.h).
//
// Input layout, read front to back (FuzzedDataProvider takes integers from
// the end): creation arguments, up to two feedback connections, then
// messages until the bytes run out or MAX_MESSAGES are sent.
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
#include "target.h"
#include "testhost.h"

namespace fuzz {

using model::Msg;
using model::Outs;
using testhost::Arg;
using testhost::Args;

constexpr int MAX_MESSAGES = 256;
constexpr int MAX_FEEDBACK_DEPTH = 4;
constexpr int MAX_FEEDBACK_MESSAGES = 16; // per top-level message
// Each message carries one point or value at most, so an input's object
// never holds more than SF_ROOM_LIMIT - 1 of them (a full FIFO holds one
// more for a moment), and the directories and trees made for that suffice.
static_assert(MAX_MESSAGES * (1 + MAX_FEEDBACK_MESSAGES) < SF_ROOM_LIMIT - 1,
              "room for every point an input can send");

// Messages and inputs run, printed when the fuzzer exits.
struct Stats {
    const char *name = "?";
    uint64_t inputs = 0, messages = 0, nested = 0, compared = 0;
    uint64_t within_tolerance = 0, unconditioned = 0; // coefficients
    uint64_t fit_messages = 0; // eval, vertex and stats compared
    // Top-level messages compared while a window had a span on, or while a
    // cumulative fit's sums were weighted by a half-life.
    uint64_t spanned = 0, weighted = 0;
    ~Stats()
    {
        if (spanned || weighted)
            fprintf(stderr, "%s: %" PRIu64 " messages compared with a span on, %" PRIu64
                    " with weighted sums\n", name, spanned, weighted);
        fprintf(stderr,
                "%s: %" PRIu64 " inputs, %" PRIu64 " messages and %" PRIu64
                " more through feedback, %" PRIu64 " outputs compared with the model"
                " (%" PRIu64 " fit values within their tolerance, %" PRIu64
                " not compared: ill-conditioned; %" PRIu64
                " eval, vertex and stats messages)\n",
                name, inputs, messages, nested, compared, within_tolerance,
                unconditioned, fit_messages);
    }
};
Stats &stats()
{
    static Stats s;
    return s;
}

// What was sent so far, for the report of a failure: the creation and
// feedback lines, and the input with the number of messages taken from it,
// decoded again only when a check fails.
struct Trail {
    std::vector<std::string> head;
    const uint8_t *data = nullptr;
    size_t size = 0;
    int messages = 0;
    int outlets = 1;
};
Trail &trail()
{
    static Trail t;
    return t;
}
void show_messages(const Trail &t);

std::string show_float(double f)
{
    char b[64];
    snprintf(b, sizeof b, "%.9g", f);
    return b;
}

std::string show_args(const Args &args)
{
    std::string s;
    for (const Arg &a : args)
        s += " " + (a.is_symbol ? a.s : show_float(a.f));
    return s;
}

std::string show(const Msg &m)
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

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "\n*** %s: %s\nmessages so far:\n", stats().name, what.c_str());
    for (const std::string &s : trail().head)
        fprintf(stderr, "  %s\n", s.c_str());
    show_messages(trail());
    abort();
}

// ---- input bytes to messages ----------------------------------------------

float gen_float(FuzzedDataProvider &in)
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

Arg gen_atom(FuzzedDataProvider &in)
{
    if (in.ConsumeIntegral<uint8_t>() < 24) {
        static const char *const symbols[] = {"a", "size", "-", "clear", "-span", "-halflife"};
        return Arg(symbols[in.ConsumeIntegral<uint8_t>() % 6]);
    }
    return Arg((double)gen_float(in));
}

Args gen_args(FuzzedDataProvider &in, int max)
{
    Args a;
    const int n = in.ConsumeIntegralInRange<int>(0, max);
    for (int i = 0; i < n; i++)
        a.push_back(gen_atom(in));
    return a;
}

// A length for span or halflife: mostly one of a few x steps, else 0,
// negative, NaN, infinite, tiny, huge or any float.
float gen_length(FuzzedDataProvider &in)
{
    static const float odd[] = {
        0.0f, -1.0f, -0.0f, -1e30f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        1e-30f, std::numeric_limits<float>::denorm_min(), 1e-3f, 0.1f, 1e30f, 1e10f,
        FLT_MAX, 16777216.0f, 0.0625f};
    const uint8_t k = in.ConsumeIntegral<uint8_t>();
    if (k < 160)
        return (float)(k % 32 + 1) / 4.0f;
    if (k < 240)
        return odd[k % (sizeof odd / sizeof *odd)];
    return gen_float(in);
}

// The x of the last point decoded in this input (0 before any).
float &last_point_x()
{
    static float x = 0;
    return x;
}

// The creation arguments: up to three atoms, and in a quarter of the
// inputs of the fit objects the flag of the span or the half-life with a
// length, at any place among them.
Args gen_create(FuzzedDataProvider &in)
{
    last_point_x() = 0;
    Args a = gen_args(in, 3);
    if (target.kind == Target::Ring)
        return a;
    const uint8_t k = in.ConsumeIntegral<uint8_t>();
    if (k >= 64)
        return a;
    const size_t at = k % (a.size() + 1);
    a.insert(a.begin() + at, Arg(target.window ? "-span" : "-halflife"));
    a.insert(a.begin() + at + 1, Arg((double)gen_length(in)));
    return a;
}

// Decodes the next message into m, whose storage is reused.
void gen_message(FuzzedDataProvider &in, int extra_inlets, Msg &m)
{
    m.no_memory = false;
    m.inlet = 0;
    m.selector.clear();
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 128) { // a point, the usual message
        m.kind = Msg::List;
        const float px = gen_float(in), py = gen_float(in);
        last_point_x() = px;
        m.args.resize(2, Arg(0.0));
        m.args[0] = Arg((double)px);
        m.args[1] = Arg((double)py);
        m.no_memory = kind < 4;
    } else if (kind < 148) {
        m.kind = Msg::List;
        m.args = gen_args(in, 4);
    } else if (kind < 164) {
        m.kind = Msg::Float;
        m.args.assign(1, Arg((double)gen_float(in)));
        m.no_memory = kind < 150;
    } else if (kind < 176) {
        m.kind = Msg::Bang;
        m.args.clear();
    } else if (kind < 208) {
        // The fit objects' messages too: eval with no, one or two
        // arguments (numbers inside and outside the x-range, infinities,
        // NaN, symbols), vertex, stats, follow 0/1 and its bad arguments.
        // And span, now and halflife (each to every fit object, to the
        // wrong ones too): a length, an x, or any arguments.
        static const char *const selectors[] = {"size", "get", "clear", "foo",
                                                "eval", "vertex", "stats", "follow",
                                                "span", "now", "halflife", "now",
                                                "now", "span"};
        const int choices = target.kind == Target::Ring ? 4 : 14;
        m.kind = Msg::Selector;
        m.selector = selectors[in.ConsumeIntegral<uint8_t>() % choices];
        const bool length = m.selector == "span" || m.selector == "halflife";
        const uint8_t how = length || m.selector == "now" ? in.ConsumeIntegral<uint8_t>() : 255;
        if (how < 96 && m.selector == "now") {
            // Somewhat past the newest x sent: where the span decides.
            m.args.assign(1, Arg((double)(last_point_x() + gen_length(in))));
        } else if (how < 224) {
            m.args.assign(1, Arg((double)(length ? gen_length(in) : gen_float(in))));
        } else {
            m.args = gen_args(in, 2);
        }
    } else if (kind < 240) {
        m.kind = Msg::InletFloat;
        m.inlet = in.ConsumeIntegralInRange<int>(0, extra_inlets);
        m.args.assign(1, Arg((double)gen_float(in)));
    } else {
        m.kind = Msg::InletBang;
        m.inlet = in.ConsumeIntegralInRange<int>(0, extra_inlets);
        m.args.clear();
    }
}

void send_as_is(t_object *x, const Msg &m)
{
    // A point to an object with a list method: the atoms made here, in an
    // array of exactly two as Pd would pass, without the host's copies.
    // A float to the left inlet of one (with no float method) is a list of
    // one, in an array of one.
    static t_atom *const two = new t_atom[2];
    static t_atom *const one = new t_atom[1];
    if (target.kind != Target::Ring) {
        if (m.kind == Msg::List && m.args.size() == 2 && !m.args[0].is_symbol
            && !m.args[1].is_symbol) {
            SETFLOAT(&two[0], m.args[0].f);
            SETFLOAT(&two[1], m.args[1].f);
            return testhost::send_list_atoms(x, 2, two);
        }
        if (m.kind == Msg::Float || (m.kind == Msg::InletFloat && m.inlet == 0)) {
            SETFLOAT(&one[0], m.args.at(0).f);
            return testhost::send_list_atoms(x, 1, one);
        }
    }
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
void send(t_object *x, const Msg &m, bool no_memory)
{
    if (no_memory)
        testhost::fail_next_allocations(1);
    send_as_is(x, m);
    testhost::fail_next_allocations(0);
}

// The point a message adds, if it is one a fit object takes in.
bool point_of(const Msg &m, model::Point *p)
{
    if (m.kind != Msg::List || m.args.size() < 2 || m.args[0].is_symbol
        || m.args[1].is_symbol)
        return false;
    *p = {m.args[0].f, m.args[1].f};
    return std::isfinite(p->x) && std::isfinite(p->y);
}

// ---- comparison with the model --------------------------------------------

std::string show_value(long double v, long double tol)
{
    return show_float((double)v)
           + (tol < 0 ? " (any)" : tol > 0 ? " +- " + show_float((double)tol) : "");
}

std::string show(const model::Out &o)
{
    const std::string alt = o.may_vanish ? " (or none, group " + std::to_string(o.group) + ")" : "";
    switch (o.kind) {
    case testhost::Event::Outlet:
        return "outlet " + std::to_string(o.outlet) + " " + show_value(o.value, o.tol) + alt;
    case testhost::Event::Message: {
        std::string s = "outlet " + std::to_string(o.outlet) + " message " + o.text;
        for (size_t i = 0; i < o.values.size(); i++)
            s += " " + show_value(o.values[i], o.tols[i]);
        return s + alt;
    }
    case testhost::Event::Post: return "post: " + o.text + alt;
    default: return "error: " + o.text + alt;
    }
}

std::string show(const testhost::Event &e)
{
    switch (e.kind) {
    case testhost::Event::Outlet:
        return "outlet " + std::to_string(e.outlet) + " " + show_float(e.value);
    case testhost::Event::Message: return "outlet " + std::to_string(e.outlet) + " message " + e.text;
    case testhost::Event::Post: return "post: " + e.text;
    default: return "error: " + e.text;
    }
}

// The selector of a message event and its numbers; false when an atom is
// not a number.
bool parse_message(const std::string &text, std::string *selector, std::vector<float> *v)
{
    const size_t sp = text.find(' ');
    *selector = text.substr(0, sp);
    v->clear();
    if (sp == std::string::npos)
        return true;
    const char *p = text.c_str() + sp;
    while (*p) {
        char *end;
        const float f = std::strtof(p, &end);
        if (end == p)
            return false;
        v->push_back(f);
        p = end;
    }
    return true;
}

bool value_matches(const model::Out &want, t_float got)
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
        return got > 0 ? v + tol >= FLT_MAX : v - tol <= -FLT_MAX;
    return std::fabs((long double)got - v) <= tol;
}

bool matches(const model::Out &want, const testhost::Event &got)
{
    if (want.kind != got.kind)
        return false;
    if (want.kind == testhost::Event::Message) {
        std::string sel;
        std::vector<float> v;
        if (want.outlet != got.outlet || !parse_message(got.text, &sel, &v)
            || sel != want.text || v.size() != want.values.size())
            return false;
        model::Out one;
        for (size_t i = 0; i < v.size(); i++) {
            one.value = want.values[i];
            one.tol = want.tols[i];
            if (!value_matches(one, v[i]))
                return false;
        }
        return true;
    }
    if (want.kind != testhost::Event::Outlet)
        return want.text == got.text;
    return want.outlet == got.outlet && value_matches(want, got.value);
}

// Whether an event is of the kind the model expects (the outlet, the
// message's selector, the console line) whatever its values: what decides
// that a group that may vanish did.
bool same_kind(const model::Out &want, const testhost::Event &got)
{
    if (want.kind != got.kind)
        return false;
    switch (want.kind) {
    case testhost::Event::Outlet: return want.outlet == got.outlet;
    case testhost::Event::Message:
        return want.outlet == got.outlet && got.text.compare(0, want.text.size(), want.text) == 0
               && (got.text.size() == want.text.size() || got.text[want.text.size()] == ' ');
    default: return want.text == got.text;
    }
}

void compare(const Outs &want, const std::vector<testhost::Event> &got)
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
        if (want[i].may_vanish && (j >= got.size() || !same_kind(want[i], got[j]))) {
            const int group = want[i].group;
            while (i < want.size() && want[i].may_vanish && want[i].group == group)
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
        if (want[i].kind == testhost::Event::Message)
            stats().fit_messages++;
        for (long double t : want[i].tols)
            if (t != 0)
                ++(t > 0 ? stats().within_tolerance : stats().unconditioned);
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
    // The message into m, whose storage is reused.
    void message(t_float v, Msg &m) const
    {
        m.inlet = 0;
        m.no_memory = false;
        m.selector.clear();
        m.args.clear();
        switch (kind) {
        case 0: m.kind = Msg::InletFloat; m.inlet = inlet; m.args.push_back(Arg((double)v)); break;
        case 1: m.kind = Msg::List; m.args.push_back(Arg((double)v)); m.args.push_back(Arg((double)k)); break;
        case 2: m.kind = Msg::List; m.args.push_back(Arg((double)k)); m.args.push_back(Arg((double)v)); break;
        case 3: m.kind = Msg::InletBang; m.inlet = inlet; break;
        case 4: m.kind = Msg::Selector; m.selector = "clear"; break;
        case 5: m.kind = Msg::Selector; m.selector = "size"; m.args.push_back(Arg((double)v)); break;
        default: m.kind = Msg::Selector; m.selector = "get"; m.args.push_back(Arg((double)v)); break;
        }
    }
    Msg message(t_float v) const
    {
        Msg m;
        message(v, m);
        return m;
    }
};

// The messages of the input so far, decoded as run_one decodes them.
void show_messages(const Trail &t)
{
    if (!t.data)
        return;
    FuzzedDataProvider in(t.data, t.size);
    gen_create(in);
    const int nfeedback = std::max(0, in.ConsumeIntegralInRange<int>(0, 7) - 5);
    for (int i = 0; i < nfeedback; i++) {
        in.ConsumeIntegralInRange<int>(0, t.outlets - 1);
        in.ConsumeIntegralInRange<int>(0, 6);
        in.ConsumeIntegralInRange<int>(0, target.extra_inlets);
        gen_float(in);
    }
    Msg m;
    for (int n = 0; n < t.messages; n++) {
        gen_message(in, target.extra_inlets, m);
        fprintf(stderr, "  %s\n", show(m).c_str());
    }
}

using Model = model::Dispatcher;

Model *make_model(const Args &create, Outs &out)
{
    if (target.kind == Target::Ring) {
        auto *m = new model::RingModel(create, out, target.block_min_shift);
        if (m->created())
            return m;
        delete m;
        return nullptr;
    }
    return new model::FitModel(target.name, target.kind == Target::Quad,
                               target.window, create, out);
}

Hist hist_of(const model::History &h)
{
    Hist r;
    r.max_x = h.max_x;
    r.max_y = h.max_y;
    r.updates = h.updates;
    return r;
}

// What the model knows of the object; with `full`, every point or value
// held too, kept in `points` or `values` while the view is in use.
View view_of(const Model *m, const model::History &everything, bool full,
             std::vector<Pt> &points, std::vector<float> &values)
{
    View v;
    if (!m) {
        v.hist = hist_of(everything);
        return v;
    }
    v.known = true;
    if (target.kind == Target::Ring) {
        const auto *r = static_cast<const model::RingModel *>(m);
        const auto &vals = r->values();
        v.capacity = r->capacity_value();
        v.count = vals.size();
        if (!vals.empty()) {
            v.oldest_value = vals.front();
            v.newest_value = vals.back();
        }
        const model::BlockBook &b = r->book();
        v.book.slots = b.slots();
        v.book.first = b.first;
        v.book.end = b.end;
        v.book.dir_size = b.dir_size;
        v.book.spare = b.spare;
        v.book.alive = b.alive();
        if (full) {
            values.assign(vals.begin(), vals.end());
            v.values = values.data();
        }
        return v;
    }
    const auto *f = static_cast<const model::FitModel *>(m);
    const auto &pts = f->points();
    v.hist = hist_of(f->history());
    v.capacity = f->capacity_value();
    v.count = pts.size();
    v.weighted = f->weighted();
    v.held = f->held();
    if (!pts.empty()) {
        v.min_x = f->min_x();
        v.max_x = f->max_x();
        v.oldest = {pts.front().x, pts.front().y};
        v.newest = {pts.back().x, pts.back().y};
    }
    if (full) {
        points.clear();
        for (const model::Point &p : pts)
            points.push_back({p.x, p.y});
        v.points = points.data();
    }
    return v;
}

// The fit objects' "fit" message follows their float outlets with the same
// values, a first: checked against the values just sent, then taken out
// of the events, which the models compare (their fits are the float
// outlets; eval, vertex and stats they compare as the messages they are).
void check_fit_messages(std::vector<testhost::Event> &got)
{
    if (target.kind == Target::Ring)
        return;
    const size_t values = target.kind == Target::Quad ? 4 : 3;
    size_t kept = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const testhost::Event &e = got[i];
        if (e.kind != testhost::Event::Message || e.text.rfind("fit ", 0) != 0) {
            got[kept++] = e;
            continue;
        }
        std::vector<float> v;
        for (const char *p = e.text.c_str() + 4; *p;) {
            char *end;
            const float f = std::strtof(p, &end);
            if (end == p)
                break;
            v.push_back(f);
            p = end;
        }
        FUZZ_CHECK(v.size() == values, "a fit message of another length: " + e.text);
        // The last values sent on the outlets, past the console lines a
        // message fed back may have posted meanwhile.
        size_t k = values, j = kept;
        while (k > 0 && j > 0) {
            const testhost::Event &o = got[--j];
            if (o.kind != testhost::Event::Outlet)
                continue;
            --k;
            const bool same = (int)k == o.outlet
                              && (o.value == v[k] || (std::isnan(o.value) && std::isnan(v[k])));
            FUZZ_CHECK(same, "the fit message differs from the fit sent: " + e.text);
        }
        FUZZ_CHECK(k == 0, "a fit message without the fit before it: " + e.text);
    }
    got.resize(kept);
}

int run_one(const uint8_t *data, size_t size)
{
    static bool loaded = false;
    if (!loaded) {
        testhost::load(target.setup);
        stats().name = target.name;
        loaded = true;
    }
    stats().inputs++;
    trail().head.clear();
    trail().data = data;
    trail().size = size;
    trail().messages = 0;
    FuzzedDataProvider in(data, size);

    const Args create = gen_create(in);
    trail().head.push_back(std::string("create ") + target.name + show_args(create));
    Outs want;
    std::unique_ptr<Model> m(make_model(create, want));
    testhost::clear_events();
    t_object *x = testhost::create(target.name, create);
    FUZZ_CHECK((x != nullptr) == (m != nullptr), "creation differs from the model");
    if (!x)
        return 0;
    std::vector<testhost::Event> got;
    testhost::take_events(got);

    trail().outlets = testhost::outlet_count(x);
    std::vector<Feedback> feedback;
    // One input in four has feedback, one in eight on two outlets.
    const int nfeedback = std::max(0, in.ConsumeIntegralInRange<int>(0, 7) - 5);
    for (int i = 0; i < nfeedback; i++) {
        Feedback f;
        f.outlet = in.ConsumeIntegralInRange<int>(0, testhost::outlet_count(x) - 1);
        f.kind = in.ConsumeIntegralInRange<int>(0, 6);
        f.inlet = in.ConsumeIntegralInRange<int>(0, target.extra_inlets);
        f.k = gen_float(in);
        feedback.push_back(f);
        trail().head.push_back("feedback: outlet " + std::to_string(f.outlet) + " -> "
                               + show(f.message(1.0f)) + " (1 standing for the value)");
    }
    const bool fed_back = !feedback.empty();
    if (!fed_back)
        compare(want, got);

    // With feedback the model is kept only where it still knows the state;
    // elsewhere the sums are checked against the points the object holds,
    // with the history of every point ever sent.
    const bool exact = !fed_back || target.exact_under_feedback;
    model::History everything;
    int depth = 0, budget = 0;
    // The model's outputs for a message into `out`, then the message to
    // the object.
    auto deliver = [&](const Msg &msg, Outs &out) {
        // A refused allocation only matters to a message that makes one.
        bool no_memory = msg.no_memory;
        if (no_memory && target.allocates
            && !target.allocates(x, msg.kind == Msg::List))
            no_memory = false;
        model::Point p;
        if (point_of(msg, &p)) {
            everything.enter(p);
            everything.leave(p);
        }
        if (exact)
            m->apply(msg, no_memory, out);
        send(x, msg, no_memory);
    };
    Outs nested_out; // not compared: only fed-back inputs have any
    Msg nested_msg[MAX_FEEDBACK_DEPTH + 1];
    for (const Feedback &f : feedback) {
        testhost::connect(x, f.outlet, [&, f](t_float v) {
            if (depth >= MAX_FEEDBACK_DEPTH || budget <= 0)
                return;
            depth++;
            budget--;
            stats().nested++;
            f.message(v, nested_msg[depth]);
            deliver(nested_msg[depth], nested_out);
            depth--;
        });
    }

    std::vector<Pt> points;
    std::vector<float> values;
    Msg msg;
    for (int n = 0; n < MAX_MESSAGES && in.remaining_bytes() > 0; n++) {
        gen_message(in, target.extra_inlets, msg);
        trail().messages = n + 1;
        budget = MAX_FEEDBACK_MESSAGES;
        deliver(msg, want);
        testhost::take_events(got);
        check_fit_messages(got);
        stats().messages++;
        if (!fed_back) {
            compare(want, got);
            if (target.kind != Target::Ring) {
                const auto *f = static_cast<const model::FitModel *>(m.get());
                stats().spanned += f->span() > 0;
                stats().weighted += f->weighted();
            }
        }
        target.check_message(x, view_of(exact ? m.get() : nullptr, everything,
                                        false, points, values));
    }
    target.check_input(x, view_of(exact ? m.get() : nullptr, everything, true,
                                  points, values));

    testhost::disconnect_all(x);
    testhost::destroy(x);
    testhost::clear_events();
    testhost::run_ticks(1 << 30); // what a large release left to the clock
    FUZZ_CHECK(testhost::live_node_count() == 0, "nodes left after the object was deleted");
    // What the input allocated goes within the input, so that libFuzzer
    // sees as many frees as allocations and does not search it for leaks.
    trail().head.clear();
    return 0;
}

} // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run_one(data, size);
}
