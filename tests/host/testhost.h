// A small stand-in for the Pd host: it implements the part of the m_pd.h API
// that the streamfit objects call, with the real m_pd.h types, and records
// every outlet value and console line in the order they happen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "m_pd.h"

namespace testhost {

// One thing an object did: a value on an outlet, a message on an outlet
// ("selector 1 2 3"), or a console line.
struct Event {
    enum Kind { Outlet, Post, Error, Message } kind;
    t_object *object;
    int outlet;      // outlet index, left to right (Outlet and Message)
    t_float value;   // (Outlet only)
    std::string text; // the console line, or the message
};

// An argument of a message: a float or a symbol.
struct Arg {
    Arg(double f) : is_symbol(false), f((t_float)f) {}
    Arg(int f) : is_symbol(false), f((t_float)f) {}
    Arg(const char *s) : is_symbol(true), f(0), s(s) {}
    bool is_symbol;
    t_float f;
    std::string s;
};
using Args = std::vector<Arg>;

// Calls a library's set-up function once per process.
void load(void (*setup)(void));

// Creates an instance as Pd would from the object box "cls args...".
// Returns null if the class is unknown or the constructor refused.
t_object *create(const char *cls, const Args &args = {});
// Deletes an instance: its destructor, then the record.
void destroy(t_object *x);

// Messages to the left inlet, dispatched as Pd dispatches them.
void send_list(t_object *x, const Args &args);
void send_float(t_object *x, t_float f);
void send_bang(t_object *x);
// Any selector, e.g. "size" or "clear", with its arguments.
void send_message(t_object *x, const char *selector, const Args &args = {});
// A float or a bang at inlet `index` (0 is the left inlet).
void inlet_float(t_object *x, int index, t_float f);
void inlet_bang(t_object *x, int index);

// Messages from ready-made atoms, without the copies the calls above make
// (for timing): a list to the left inlet, and any selector.
void send_list_atoms(t_object *x, int argc, t_atom *argv);
void send_message_atoms(t_object *x, t_symbol *selector, int argc,
                        t_atom *argv);

// Recording on (the default) or off; off, outlet values and console lines
// still reach connections but are not kept.
void set_recording(bool on);

// Everything recorded since the last call, in time order.
std::vector<Event> take_events();
// The same into `into` (emptied first), whose storage the host then reuses.
void take_events(std::vector<Event> &into);
// Forgets every recorded event.
void clear_events();

// Runs `fn` with each value sent on an outlet, after it was recorded, in
// the middle of the object's own call, as a connection in a patch would.
void connect(t_object *x, int outlet, std::function<void(t_float)> fn);
// The same for the messages an outlet sends: selector and arguments.
void connect_messages(t_object *x, int outlet,
                      std::function<void(t_symbol *, int, t_atom *)> fn);
void disconnect_all(t_object *x);

// Number of outlets and inlets the object created (inlets without the left).
int outlet_count(t_object *x);
int extra_inlet_count(t_object *x);

// What a class registered with class_new and class_add*: the types of its
// creation arguments and the messages its left inlet takes.
struct ClassInfo {
    std::vector<t_atomtype> creation_args;
    bool bang = false, floatm = false, list = false;
    // Named methods: selector and argument types, in selector order.
    std::vector<std::pair<std::string, std::vector<t_atomtype>>> methods;
};
// The names of the classes loaded so far, in name order.
std::vector<std::string> class_names();
// What the class registered (empty for an unknown class).
ClassInfo class_info(const char *cls);
// The selector each inlet made with inlet_new takes, left to right.
std::vector<std::string> extra_inlet_selectors(t_object *x);

// Runs up to `ticks` of Pd's scheduler ticks (64 samples at 44100 Hz
// each), stopping early once no clock is set. Each tick runs, soonest
// first (ties in the order they were set), every clock set for a logical
// time before the tick's end, including a clock that a callback of the
// same tick set again for such a time; then logical time moves to the
// tick's end. Messages sent between calls happen at a tick's start.
// Returns the ticks that ran a clock.
int run_ticks(int ticks);
// Pd's logical time now, in its own units (clock_getlogicaltime), and the
// length of a tick in those units.
double logical_time();
double tick_time();
// Calls of clock_set (and so of clock_delay) so far: each walks Pd's list
// of set clocks.
long clock_set_count();

// Node allocation through testhost_node_malloc: fail the next `n` calls.
void fail_next_allocations(int n);
// Allocations made through testhost_node_malloc so far.
long allocation_count();
// Nodes from testhost_node_malloc not yet given back to testhost_node_free.
long live_node_count();
// The bytes those nodes asked for.
long long live_node_bytes();

} // namespace testhost
