// The test host's side of the m_pd.h API. It dispatches as Pd 0.53 does for
// the cases the objects meet: a list method takes lists (and floats when the
// class has no float method), A_FLOAT arguments are required, A_DEFFLOAT
// ones read 0 when absent, and an inlet made by inlet_new turns its
// from-message into the to-message.
// This file defines the class_add* functions that m_pd.h wraps in macros.
#define PD_CLASS_DEF
#include "testhost.h"
#if PD_FLOATSIZE == 64
#undef class_new
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace {

// A registered message handler and the argument types it was declared with. typedmess reads args
// to choose which function type to cast fn back to, so the two have to agree.
struct Method {
    t_method fn;
    std::vector<t_atomtype> args;
};

} // namespace

// Everything a set-up function registers for one class. The dedicated slots bang, floatm and list
// stay null when the class has no such method, and the senders test them for that before choosing
// a fallback.
struct _class {
    t_symbol *name;
    t_newmethod newmethod;
    t_method freemethod;
    size_t size;
    std::vector<t_atomtype> args;
    t_method bang = nullptr, floatm = nullptr, list = nullptr;
    // Keyed by symbol address, which works because gensym returns one address per name. The
    // iteration order therefore follows addresses, not names.
    std::map<t_symbol *, Method> methods;
};

// One outlet of an instance. The hooks play the part of patch cords: outlet_float runs those in
// hooks, outlet_anything those in message_hooks.
struct _outlet {
    t_object *owner;
    int index;
    // Shared, so that a hook running keeps itself alive when it
    // disconnects, at the cost of a count rather than of a copy.
    std::vector<std::shared_ptr<std::function<void(t_float)>>> hooks;
    std::vector<std::shared_ptr<std::function<void(t_symbol *, int, t_atom *)>>> message_hooks;
};

// A clock as Pd keeps one: the logical time it is set for (-1 when unset),
// its unit (> 0: time units per unit of delay; < 0: that many samples per
// unit), and the next clock set, in the list ordered by time.
struct _clock {
    void *owner;
    t_method fn;
    double settime;
    double unit;
    _clock *next;
};

// An inlet beyond the left one: a message with selector from is delivered to dest under selector
// to. With dest the object itself and from float, inlet_float(x, 1, 5) acts like sending x the
// message "to 5".
struct _inlet {
    t_object *owner;
    t_pd *dest;
    t_symbol *from, *to;
};

namespace {

// The outlets and inlets of one object, in creation order. They are held by pointer because
// objects keep the raw addresses, which must survive growth of the vectors.
struct Instance {
    std::vector<std::unique_ptr<_outlet>> outlets;
    std::vector<std::unique_ptr<_inlet>> inlets;
};

// All of the host's global data: symbols, classes, live objects, the event log, the allocation
// counters and the clock list. Tests in one process share it, so whatever one leaves here is seen
// by the next.
struct State {
    struct Symbol {
        std::string name;
        t_symbol sym;
    };
    // Each symbol sits in its own heap block, so its address, and the characters s_name points at
    // inside name, stay put when the table rehashes.
    std::unordered_map<std::string, std::unique_ptr<Symbol>> symbols;
    std::map<std::string, std::unique_ptr<_class>> classes;
    std::map<t_object *, Instance> instances;
    std::set<void (*)(void)> loaded;
    std::vector<testhost::Event> events;
    // How many of the coming node requests are still to be refused. testhost_node_malloc and
    // testhost_node_admit count down the same number.
    int fail_allocations = 0;
    long allocations = 0;
    long live_nodes = 0;
    long long live_bytes = 0;
    // The size of each block handed out by testhost_node_malloc, since a free brings only the
    // pointer and live_bytes must drop by the right amount.
    std::unordered_map<void *, size_t> node_bytes;
    bool recording = true;
    // Pd's logical time and its list of set clocks, soonest first.
    double systime = 0;
    t_clock *setlist = nullptr;
    long clock_sets = 0;
};

// Pd's units of logical time, and its scheduler's tick of 64 samples at
// 44100 Hz.
constexpr double TIMEUNITPERMSEC = 32. * 441.;
constexpr double TIMEUNITPERSECOND = TIMEUNITPERMSEC * 1000.;
constexpr double SAMPLE_RATE = 44100;
constexpr double SCHED_BLOCK = 64;
// About 20480 time units, or 1.45 ms: a millisecond is 32 * 441 = 14112 units, so a sample at
// 44100 Hz is 320 units and a tick is 64 of those.
const double SYSTIMEPERTICK = (SCHED_BLOCK / SAMPLE_RATE) * TIMEUNITPERSECOND;

// A static local is built at the first call, so the state is ready even when something uses the
// host during static initialisation.
State &state()
{
    static State s;
    return s;
}

// Logs an event that comes from no outlet, hence outlet -1 and value 0. With recording off it is
// dropped, though the caller has already built its text.
void record(testhost::Event::Kind kind, t_object *x, const std::string &text)
{
    if (!state().recording)
        return;
    state().events.push_back({kind, x, -1, 0, text});
}

// Text beyond 2047 characters is cut off, not overrun.
std::string vformat(const char *fmt, va_list ap)
{
    char buf[2048];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

// Symbols go through gensym, so objects can compare the resulting atoms by address as they would
// in Pd.
std::vector<t_atom> to_atoms(const testhost::Args &args)
{
    std::vector<t_atom> atoms(args.size());
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i].is_symbol) {
            atoms[i].a_type = A_SYMBOL;
            atoms[i].a_w.w_symbol = gensym(args[i].s.c_str());
        } else {
            atoms[i].a_type = A_FLOAT;
            atoms[i].a_w.w_float = args[i].f;
        }
    }
    return atoms;
}

// The first word of every Pd object is the pointer to its class, which pd_new stores there.
t_class *class_of(t_pd *x) { return *x; }

void no_method(t_pd *x, const char *what)
{
    char line[256];
    snprintf(line, sizeof line, "%s: no method for '%s'",
             class_of(x)->name->s_name, what);
    record(testhost::Event::Error, (t_object *)x, line);
}

using fn0 = void (*)(void *);
using fn1 = void (*)(void *, t_floatarg);
using fn2 = void (*)(void *, t_floatarg, t_floatarg);
using fngimme = void (*)(void *, t_symbol *, int, t_atom *);

// Every list sent through send_list, send_float or send_bang to a list method passes here. An
// empty list arrives as a null argv with a count of 0.
void call_list(t_pd *x, t_symbol *s, std::vector<t_atom> atoms)
{
    // Like Pd, the object gets its own copy of the atoms, sized exactly, so
    // AddressSanitizer catches a read past them.
    t_atom *argv = atoms.empty() ? nullptr : new t_atom[atoms.size()];
    std::copy(atoms.begin(), atoms.end(), argv);
    ((fngimme)class_of(x)->list)(x, s, (int)atoms.size(), argv);
    // The atoms live only for the length of the call, so a method that wants to keep values has to
    // copy them.
    delete[] argv;
}

// The atoms of a message, wherever they are stored.
struct AtomSpan {
    AtomSpan(const t_atom *p, size_t n) : p(p), n(n) {}
    const t_atom *p;
    size_t n;
    bool empty() const { return n == 0; }
    size_t size() const { return n; }
    const t_atom &operator[](size_t i) const { return p[i]; }
    const t_atom *begin() const { return p; }
    const t_atom *end() const { return p + n; }
};

// Delivers a message by selector. The class's named methods are searched first, so one registered
// under "float" or "list" would win over the dedicated slots. Only then are bang, float and list
// tried, and anything else is logged as an error.
void typedmess(t_pd *x, t_symbol *sel, AtomSpan atoms)
{
    t_class *c = class_of(x);
    auto it = c->methods.find(sel);
    if (it == c->methods.end()) {
        // These comparisons are by address: gensym maps the names "bang", "float" and "list" to
        // the global symbols, so a selector built from text matches too. A float message with no
        // atom falls through to the error.
        if (sel == &s_bang && c->bang) {
            ((fn0)c->bang)(x);
        } else if (sel == &s_float && c->floatm && !atoms.empty()) {
            ((fn1)c->floatm)(x, atom_getfloat(&atoms[0]));
        } else if (sel == &s_list && c->list) {
            call_list(x, sel, {atoms.begin(), atoms.end()});
        } else {
            no_method(x, sel->s_name);
        }
        return;
    }
    const Method &m = it->second;
    if (m.args.size() == 1 && m.args[0] == A_GIMME) {
        // The method takes non-const atoms and may write to them, so it works on a copy and the
        // sender's atoms stay as they were.
        std::vector<t_atom> copy(atoms.begin(), atoms.end());
        ((fngimme)m.fn)(x, sel, (int)copy.size(), copy.data());
        return;
    }
    // Two slots match the widest call below, fn2. A method with a third typed argument would need
    // both a larger array and another call.
    t_floatarg f[2] = {0, 0};
    size_t nf = 0;
    // The loop runs over the declared arguments, so surplus atoms are ignored. For a method
    // declared A_FLOAT, A_DEFFLOAT, the message "3" gives f = {3, 0} and a call with two
    // arguments, while an empty message is refused.
    for (size_t i = 0; i < m.args.size(); i++) {
        const bool present = i < atoms.size();
        // An atom of the wrong type is refused even where the argument is optional; the default
        // stands in only for an absent one.
        if (present && atoms[i].a_type != A_FLOAT) {
            char line[256];
            snprintf(line, sizeof line,
                     "Bad arguments for message '%s' to object '%s'",
                     sel->s_name, c->name->s_name);
            record(testhost::Event::Error, (t_object *)x, line);
            return;
        }
        if (m.args[i] == A_FLOAT && !present) {
            char line[256];
            snprintf(line, sizeof line,
                     "Bad arguments for message '%s' to object '%s'",
                     sel->s_name, c->name->s_name);
            record(testhost::Event::Error, (t_object *)x, line);
            return;
        }
        f[nf++] = present ? atoms[i].a_w.w_float : 0;
    }
    if (nf == 0)
        ((fn0)m.fn)(x);
    else if (nf == 1)
        ((fn1)m.fn)(x, f[0]);
    else
        ((fn2)m.fn)(x, f[0], f[1]);
}

// For callers with a vector or a braced list. It passes a view of the atoms, which stay the
// caller's for the whole call.
void typedmess(t_pd *x, t_symbol *sel, const std::vector<t_atom> &atoms)
{
    typedmess(x, sel, AtomSpan(atoms.data(), atoms.size()));
}

// Looks up an object that pd_new made and destroy has not yet ended. Any other pointer is a
// mistake in the test, so it aborts instead of returning an error.
Instance &instance(t_object *x)
{
    auto it = state().instances.find(x);
    if (it == state().instances.end()) {
        fprintf(stderr, "testhost: unknown object %p\n", (void *)x);
        abort();
    }
    return it->second;
}

// Shared by both class_new variants. The type list ends at A_NULL, and a first argument of A_NULL
// means an empty list, in which case nothing is read from ap. Enum values pass through varargs as
// int, so they are read as int and cast back.
t_class *do_class_new(t_symbol *name, t_newmethod newmethod,
                      t_method freemethod, size_t size, t_atomtype arg1,
                      va_list ap)
{
    auto c = std::make_unique<_class>();
    c->name = name;
    c->newmethod = newmethod;
    c->freemethod = freemethod;
    c->size = size;
    for (t_atomtype t = arg1; t != A_NULL; t = (t_atomtype)va_arg(ap, int))
        c->args.push_back(t);
    t_class *raw = c.get();
    // The table owns the class. Registering the same name again destroys the earlier one, to which
    // its objects still point.
    state().classes[name->s_name] = std::move(c);
    return raw;
}

} // namespace

// ---- the m_pd.h functions the objects call --------------------------------

extern "C" {

t_symbol s_pointer = {"pointer", nullptr, nullptr};
t_symbol s_float = {"float", nullptr, nullptr};
t_symbol s_symbol = {"symbol", nullptr, nullptr};
t_symbol s_bang = {"bang", nullptr, nullptr};
t_symbol s_list = {"list", nullptr, nullptr};
t_symbol s_anything = {"anything", nullptr, nullptr};
t_symbol s_signal = {"signal", nullptr, nullptr};
t_symbol s__N = {"#N", nullptr, nullptr};
t_symbol s__X = {"#X", nullptr, nullptr};
t_symbol s_x = {"x", nullptr, nullptr};
t_symbol s_y = {"y", nullptr, nullptr};
t_symbol s_ = {"", nullptr, nullptr};

// Gives one address per distinct name. The built-in names must resolve to the global symbols,
// because objects and this host compare selectors with &s_float and the like.
t_symbol *gensym(const char *s)
{
    static t_symbol *const builtin[] = {&s_pointer, &s_float, &s_symbol,
                                        &s_bang,    &s_list,  &s_anything,
                                        &s_signal};
    for (t_symbol *b : builtin)
        if (!strcmp(b->s_name, s))
            return b;
    auto &slot = state().symbols[s];
    if (!slot) {
        slot = std::make_unique<State::Symbol>();
        slot->name = s;
        // Taken after name has its final content, since s_name points into that string.
        slot->sym.s_name = slot->name.c_str();
        slot->sym.s_thing = nullptr;
        slot->sym.s_next = nullptr;
    }
    return &slot->sym;
}

t_class *class_new(t_symbol *name, t_newmethod newmethod, t_method freemethod,
                   size_t size, int, t_atomtype arg1, ...)
{
    va_list ap;
    va_start(ap, arg1);
    t_class *c = do_class_new(name, newmethod, freemethod, size, arg1, ap);
    va_end(ap);
    return c;
}

// With 64-bit floats m_pd.h redirects class_new to this name, so the host supplies both.
t_class *class_new64(t_symbol *name, t_newmethod newmethod,
                     t_method freemethod, size_t size, int flags,
                     t_atomtype arg1, ...)
{
    (void)flags;
    va_list ap;
    va_start(ap, arg1);
    t_class *c = do_class_new(name, newmethod, freemethod, size, arg1, ap);
    va_end(ap);
    return c;
}

void class_addmethod(t_class *c, t_method fn, t_symbol *sel, t_atomtype arg1,
                     ...)
{
    Method m{fn, {}};
    va_list ap;
    va_start(ap, arg1);
    for (t_atomtype t = arg1; t != A_NULL; t = (t_atomtype)va_arg(ap, int))
        m.args.push_back(t);
    va_end(ap);
    c->methods[sel] = m;
}

void class_addbang(t_class *c, t_method fn) { c->bang = fn; }
void class_doaddfloat(t_class *c, t_method fn) { c->floatm = fn; }
void class_addlist(t_class *c, t_method fn) { c->list = fn; }

// The memory is zeroed, so fields that a constructor leaves alone read as 0. destroy releases it
// with free, which is why it comes from calloc.
t_pd *pd_new(t_class *c)
{
    t_pd *x = (t_pd *)calloc(1, c->size);
    *x = c;
    // Indexing the map is enough to create the entry. It has to exist before the constructor goes
    // on, because outlet_new and inlet_new look the object up.
    state().instances[(t_object *)x];
    return x;
}

t_outlet *outlet_new(t_object *owner, t_symbol *)
{
    Instance &in = instance(owner);
    in.outlets.push_back(std::make_unique<_outlet>());
    _outlet *o = in.outlets.back().get();
    o->owner = owner;
    // Outlets count from 0 in order of creation, the number that events and connect use.
    o->index = (int)in.outlets.size() - 1;
    return o;
}

// The first inlet made here is inlet 1 to the test side, as 0 stands for the object's own left
// inlet.
t_inlet *inlet_new(t_object *owner, t_pd *dest, t_symbol *s1, t_symbol *s2)
{
    Instance &in = instance(owner);
    in.inlets.push_back(std::make_unique<_inlet>(_inlet{owner, dest, s1, s2}));
    return in.inlets.back().get();
}

// The event is logged before the hooks run, so with feedback a value stands in the log ahead of
// whatever it sets off.
void outlet_float(t_outlet *o, t_float f)
{
    if (state().recording)
        state().events.push_back({testhost::Event::Outlet, o->owner, o->index, f, {}});
    // Hooks may connect or disconnect while running: walk by index.
    for (size_t i = 0; i < o->hooks.size(); i++) {
        // The copy of the pointer keeps the function alive through its own disconnection. As the
        // size is read again at each step, a hook added during the send also gets this value, and
        // disconnect_all ends the loop after the current hook.
        const auto hook = o->hooks[i];
        (*hook)(f);
    }
}

// Logs the message as its selector followed by the atoms, separated by spaces. Floats are printed
// with max_digits10 digits (9 for float, 17 for double), enough to read the exact value back.
void outlet_anything(t_outlet *o, t_symbol *s, int argc, t_atom *argv)
{
    if (state().recording) {
        std::string text = s->s_name;
        for (int i = 0; i < argc; i++) {
            char buf[64];
            if (argv[i].a_type == A_FLOAT)
                snprintf(buf, sizeof buf, " %.*g",
                         std::numeric_limits<t_float>::max_digits10,
                         (double)argv[i].a_w.w_float);
            else
                snprintf(buf, sizeof buf, " %s", argv[i].a_w.w_symbol->s_name);
            text += buf;
        }
        state().events.push_back({testhost::Event::Message, o->owner, o->index, 0, text});
    }
    for (size_t i = 0; i < o->message_hooks.size(); i++) {
        const auto hook = o->message_hooks[i];
        (*hook)(s, argc, argv);
    }
}

t_float atom_getfloat(const t_atom *a)
{
    return a->a_type == A_FLOAT ? a->a_w.w_float : 0;
}

void post(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record(testhost::Event::Post, nullptr, vformat(fmt, ap));
    va_end(ap);
}

void pd_error(const void *object, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    record(testhost::Event::Error, (t_object *)object, vformat(fmt, ap));
    va_end(ap);
}

// Clocks as Pd 0.53 keeps them: clock_set puts a clock in the list after
// every clock set for the same time or sooner, and the scheduler's tick
// (run_ticks) runs, in list order, every clock set for a time before the
// tick's end, at that clock's logical time: a clock that a callback sets
// again for a time inside the tick runs again in the same tick.
void clock_unset(t_clock *c)
{
    State &s = state();
    if (c->settime < 0)
        return;
    if (s.setlist == c) {
        s.setlist = c->next;
    } else {
        t_clock *p = s.setlist;
        while (p->next != c)
            p = p->next;
        p->next = c->next;
    }
    c->settime = -1;
    c->next = nullptr;
}

void clock_set(t_clock *c, double settime)
{
    State &s = state();
    // Times in the past are moved up to now. As logical time starts at 0 and only grows, a set
    // clock never has the negative settime that marks an unset one.
    if (settime < s.systime)
        settime = s.systime;
    s.clock_sets++;
    // The clock must leave its old place before its time changes, since clock_unset reads settime
    // to see whether it is listed and next to close the gap.
    clock_unset(c);
    c->settime = settime;
    // Using <= keeps clocks for equal times in the order they were set: with 100, 200, 200 in the
    // list, a new 200 goes last.
    if (s.setlist && s.setlist->settime <= settime) {
        t_clock *before = s.setlist;
        while (before->next && before->next->settime <= settime)
            before = before->next;
        c->next = before->next;
        before->next = c;
    } else {
        c->next = s.setlist;
        s.setlist = c;
    }
}

t_clock *clock_new(void *owner, t_method fn)
{
    // The clock starts unset, counting in milliseconds.
    return new _clock{owner, fn, -1, TIMEUNITPERMSEC, nullptr};
}

void clock_delay(t_clock *c, double delay)
{
    // A delay of 10 in milliseconds is 10 * 14112 = 141120 units. With unit -1, one sample, the
    // same delay is 10 * 320 = 3200 units.
    const double per = c->unit > 0 ? c->unit
                                   : -c->unit * (TIMEUNITPERSECOND / SAMPLE_RATE);
    clock_set(c, state().systime + per * delay);
}

void clock_setunit(t_clock *c, double unit, int sampflag)
{
    // As in Pd, a clock that is set keeps its time left, in the new unit.
    double left = 0;
    const bool was_set = c->settime >= 0;
    if (was_set) {
        const double per = c->unit > 0 ? c->unit
                                       : -c->unit * (TIMEUNITPERSECOND / SAMPLE_RATE);
        // What is kept is the number of units left, not the time. A clock due in 10 ms whose unit
        // becomes 2 ms has 10 units left and is now due in 20 ms. This has to be worked out before
        // unit is overwritten.
        left = (c->settime - state().systime) / per;
    }
    c->unit = sampflag ? -unit : unit * TIMEUNITPERMSEC;
    // This goes through clock_set, so it adds to the count of clock sets and places the clock
    // behind others for the same time.
    if (was_set)
        clock_delay(c, left);
}

double clock_getlogicaltime(void) { return state().systime; }

double clock_gettimesince(double prevsystime)
{
    return (state().systime - prevsystime) / TIMEUNITPERMSEC;
}

void clock_free(t_clock *c)
{
    // Taken out of the list first, or run_ticks would follow a pointer to freed memory.
    clock_unset(c);
    delete c;
}

// Allocates a node with real memory, or refuses while a planned failure is pending. A refusal
// leaves the counters alone, so allocations counts successes only.
void *testhost_node_malloc(size_t size)
{
    State &s = state();
    if (s.fail_allocations > 0) {
        s.fail_allocations--;
        return nullptr;
    }
    void *p = malloc(size);
    if (!p)
        return nullptr;
    s.allocations++;
    s.live_nodes++;
    s.live_bytes += size;
    s.node_bytes[p] = size;
    return p;
}

void testhost_node_free(void *p)
{
    State &s = state();
    // Freeing null changes no counter, as with plain free.
    if (p) {
        s.live_nodes--;
        auto it = s.node_bytes.find(p);
        if (it != s.node_bytes.end()) {
            s.live_bytes -= it->second;
            s.node_bytes.erase(it);
        }
    }
    free(p);
}

// The same bookkeeping and planned failures as testhost_node_malloc without providing memory: 1
// lets the caller go ahead, 0 refuses. With no pointer to look up, the caller gives the size again
// to testhost_node_gone.
int testhost_node_admit(size_t size)
{
    State &s = state();
    if (s.fail_allocations > 0) {
        s.fail_allocations--;
        return 0;
    }
    s.allocations++;
    s.live_nodes++;
    s.live_bytes += size;
    return 1;
}

void testhost_node_gone(size_t size)
{
    state().live_nodes--;
    state().live_bytes -= size;
}

} // extern "C"

// ---- the test side --------------------------------------------------------

namespace testhost {

// Advances logical time tick by tick and returns in how many ticks a clock ran, not how many calls
// were made. It stops early once no clock is set, and logical time then stays where the last tick
// ended.
int run_ticks(int ticks)
{
    State &s = state();
    int ran = 0;
    for (int tick = 0; tick < ticks && s.setlist; tick++) {
        const double next_systime = s.systime + SYSTIMEPERTICK;
        bool any = false;
        // The tick's end is exclusive. From time 0, a clock that sets itself again every 0.5 ms
        // (7056 units) runs at 7056 and 14112 in the first tick, which counts once, and at 21168
        // in the second.
        while (s.setlist && s.setlist->settime < next_systime) {
            t_clock *c = s.setlist;
            // Read before clock_unset, which resets settime to -1.
            s.systime = c->settime;
            // Unset before the call so that the callback can set its clock again. The loop does
            // not touch the clock after the call, so the callback may also free it.
            clock_unset(c);
            ((void (*)(void *))c->fn)(c->owner);
            any = true;
        }
        s.systime = next_systime;
        ran += any;
    }
    return ran;
}

double logical_time() { return state().systime; }

double tick_time() { return SYSTIMEPERTICK; }

long clock_set_count() { return state().clock_sets; }

// Runs a set-up function once however often it is asked for, since a second run would replace
// classes that live objects still use.
void load(void (*setup)(void))
{
    if (state().loaded.insert(setup).second)
        setup();
}

// Calls the constructor with the signature its declared types imply. Three are supported: A_GIMME,
// a single A_DEFFLOAT, and none. Null comes back for an unknown class, a symbol where the float
// belongs, any other signature, or a constructor that itself returned null.
t_object *create(const char *cls, const Args &args)
{
    auto it = state().classes.find(cls);
    if (it == state().classes.end())
        return nullptr;
    _class *c = it->second.get();
    std::vector<t_atom> atoms = to_atoms(args);
    void *x = nullptr;
    if (c->args.size() == 1 && c->args[0] == A_GIMME) {
        x = ((void *(*)(t_symbol *, int, t_atom *))(void (*)(void))c->newmethod)(
            c->name, (int)atoms.size(), atoms.data());
    } else if (c->args.size() == 1 && c->args[0] == A_DEFFLOAT) {
        if (!atoms.empty() && atoms[0].a_type != A_FLOAT)
            return nullptr; // Pd: "couldn't create"
        x = ((void *(*)(t_floatarg))(void (*)(void))c->newmethod)(
            atoms.empty() ? 0 : atoms[0].a_w.w_float);
    } else if (c->args.empty()) {
        x = ((void *(*)(void))c->newmethod)();
    }
    return (t_object *)x;
}

void destroy(t_object *x)
{
    // The order matters: the free method runs while the object's outlets and inlets still exist,
    // then those go, and the memory last.
    t_class *c = class_of(&x->ob_pd);
    if (c->freemethod)
        ((fn0)c->freemethod)(x);
    state().instances.erase(x);
    free(x);
}

// Without a list method, an empty list becomes a bang and a single float a float, and anything
// longer is logged as an error. A list method takes them all, even the empty list of a class that
// also has a bang method.
void send_list(t_object *x, const Args &args)
{
    t_pd *p = &x->ob_pd;
    t_class *c = class_of(p);
    std::vector<t_atom> atoms = to_atoms(args);
    if (c->list)
        call_list(p, &s_list, atoms);
    else if (atoms.empty() && c->bang)
        ((fn0)c->bang)(p);
    else if (atoms.size() == 1 && atoms[0].a_type == A_FLOAT && c->floatm)
        ((fn1)c->floatm)(p, atoms[0].a_w.w_float);
    else
        no_method(p, "list");
}

void send_float(t_object *x, t_float f)
{
    t_pd *p = &x->ob_pd;
    t_class *c = class_of(p);
    if (c->floatm) {
        ((fn1)c->floatm)(p, f);
    } else if (c->list) {
        t_atom a;
        a.a_type = A_FLOAT;
        a.a_w.w_float = f;
        // The list method sees the selector float here, not list, so it can tell the two apart.
        call_list(p, &s_float, {a});
    } else {
        no_method(p, "float");
    }
}

void send_bang(t_object *x)
{
    t_pd *p = &x->ob_pd;
    t_class *c = class_of(p);
    if (c->bang)
        ((fn0)c->bang)(p);
    else if (c->list)
        call_list(p, &s_bang, {});
    else
        no_method(p, "bang");
}

void send_message(t_object *x, const char *selector, const Args &args)
{
    typedmess(&x->ob_pd, gensym(selector), to_atoms(args));
}

// Maps inlet 1 to the first entry. A number out of range is a mistake in the test and aborts.
static _inlet *extra_inlet(t_object *x, int index)
{
    Instance &in = instance(x);
    if (index < 1 || index > (int)in.inlets.size()) {
        fprintf(stderr, "testhost: no inlet %d\n", index);
        abort();
    }
    return in.inlets[index - 1].get();
}

void inlet_float(t_object *x, int index, t_float f)
{
    if (index == 0)
        return send_float(x, f);
    _inlet *i = extra_inlet(x, index);
    // An inlet accepts only the selector it was made for. Any other is logged as an error on the
    // object and nothing is delivered.
    if (i->from != &s_float) {
        record(Event::Error, x, "inlet: expected '" +
                                    std::string(i->from->s_name) +
                                    "' but got 'float'");
        return;
    }
    t_atom a;
    a.a_type = A_FLOAT;
    a.a_w.w_float = f;
    typedmess(i->dest, i->to, {a});
}

void inlet_bang(t_object *x, int index)
{
    if (index == 0)
        return send_bang(x);
    _inlet *i = extra_inlet(x, index);
    if (i->from != &s_bang) {
        record(Event::Error, x, "inlet: expected '" +
                                    std::string(i->from->s_name) +
                                    "' but got 'bang'");
        return;
    }
    typedmess(i->dest, i->to, {});
}

// Hands the caller's own array to the method, with none of the copying and allocation of
// send_list. The method may therefore change the caller's atoms.
void send_list_atoms(t_object *x, int argc, t_atom *argv)
{
    t_pd *p = &x->ob_pd;
    t_class *c = class_of(p);
    if (c->list)
        ((fngimme)c->list)(p, &s_list, argc, argv);
    else
        no_method(p, "list");
}

void send_message_atoms(t_object *x, t_symbol *selector, int argc,
                        t_atom *argv)
{
    typedmess(&x->ob_pd, selector, AtomSpan(argv, (size_t)argc));
}

void set_recording(bool on) { state().recording = on; }

// Swapping hands over the whole log and leaves it empty, so each event is returned once.
std::vector<Event> take_events()
{
    std::vector<Event> out;
    out.swap(state().events);
    return out;
}

void take_events(std::vector<Event> &into)
{
    // Cleared before the swap, because this vector becomes the new log and old events in it would
    // show up again. Passing the same vector each time lets the two buffers be reused.
    into.clear();
    into.swap(state().events);
}

void clear_events() { state().events.clear(); }

void connect(t_object *x, int outlet, std::function<void(t_float)> fn)
{
    // An outlet number out of range throws std::out_of_range.
    instance(x).outlets.at(outlet)->hooks.push_back(
        std::make_shared<std::function<void(t_float)>>(std::move(fn)));
}

void connect_messages(t_object *x, int outlet,
                      std::function<void(t_symbol *, int, t_atom *)> fn)
{
    instance(x).outlets.at(outlet)->message_hooks.push_back(
        std::make_shared<std::function<void(t_symbol *, int, t_atom *)>>(std::move(fn)));
}

void disconnect_all(t_object *x)
{
    for (auto &o : instance(x).outlets) {
        o->hooks.clear();
        o->message_hooks.clear();
    }
}

std::vector<std::string> class_names()
{
    std::vector<std::string> out;
    for (auto &c : state().classes)
        out.push_back(c.first);
    return out;
}

// An unknown class gives a default ClassInfo, the same as one with nothing registered.
ClassInfo class_info(const char *cls)
{
    ClassInfo info;
    auto it = state().classes.find(cls);
    if (it == state().classes.end())
        return info;
    const _class &c = *it->second;
    info.creation_args = c.args;
    info.bang = c.bang != nullptr;
    info.floatm = c.floatm != nullptr;
    info.list = c.list != nullptr;
    for (auto &m : c.methods)
        info.methods.push_back({m.first->s_name, m.second.args});
    // The method map is in address order, which can differ between runs; sorting by name makes the
    // result repeatable.
    std::sort(info.methods.begin(), info.methods.end());
    return info;
}

// Entry 0 belongs to inlet 1. The selector listed is the one the inlet accepts, not the one it
// passes on.
std::vector<std::string> extra_inlet_selectors(t_object *x)
{
    std::vector<std::string> out;
    for (auto &i : instance(x).inlets)
        out.push_back(i->from->s_name);
    return out;
}

int outlet_count(t_object *x) { return (int)instance(x).outlets.size(); }
int extra_inlet_count(t_object *x) { return (int)instance(x).inlets.size(); }

// Replaces any count still pending, so 0 cancels planned failures.
void fail_next_allocations(int n) { state().fail_allocations = n; }
long allocation_count() { return state().allocations; }
long live_node_count() { return state().live_nodes; }

long long live_node_bytes() { return state().live_bytes; }

} // namespace testhost
