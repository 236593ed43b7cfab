// Memory given back a slice at a time. The system takes time per page to
// take memory back (about 1.4 ms for the 16 MB of a window of 10^6 points
// here), and Pd's message thread is its audio thread; so a store that lets
// go of many blocks at once hands them to this list instead, and a clock
// frees RECLAIM_SLICE of them on each of Pd's scheduler ticks. A few blocks
// are freed at once as before.
//
// The list and its clock belong to the library, not to an object: blocks
// handed over by an object that is then deleted are still freed.
#pragma once

#include <cstdint>

#include "streamfit.h"

namespace {

// Blocks freed per scheduler tick: about 256 KB of the windows' blocks,
// some 20 microseconds of the system's time.
constexpr uint64_t RECLAIM_SLICE = 64;
// A release of more blocks than this goes through the list.
constexpr uint64_t RECLAIM_AT_ONCE = 64;

struct sf_reclaim_link {
    sf_reclaim_link *next;
};

struct sf_reclaim_state {
    sf_reclaim_link *head;
    t_clock *clock;
};

inline sf_reclaim_state &sf_reclaim_list()
{
    static sf_reclaim_state state;
    return state;
}

// Frees one slice; the clock comes again while anything is left.
inline void sf_reclaim_tick(void *)
{
    sf_reclaim_state &r = sf_reclaim_list();
    for (uint64_t k = 0; k < RECLAIM_SLICE && r.head; k++) {
        sf_reclaim_link *p = r.head;
        r.head = p->next;
        sf_node_free(p);
    }
    if (r.head)
        clock_delay(r.clock, 0);
}

// Frees p (from sf_node_malloc, at least a pointer in size) on a later
// tick; at once if no clock can be had.
inline void sf_reclaim(void *p)
{
    sf_reclaim_state &r = sf_reclaim_list();
    if (!r.clock)
        r.clock = clock_new(&r, (t_method)sf_reclaim_tick);
    if (!r.clock) {
        sf_node_free(p);
        return;
    }
    sf_reclaim_link *link = (sf_reclaim_link *)p;
    link->next = r.head;
    r.head = link;
    clock_delay(r.clock, 0);
}

} // namespace
