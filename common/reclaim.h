// Memory given back a slice at a time. The system takes time per page to
// take memory back, and Pd's message thread is its audio thread; so a store
// that lets go of much memory at once hands it to this list instead, and a
// clock gives back one slice of it on each of Pd's scheduler ticks: at most
// RECLAIM_SLICE_BYTES (or a single allocation when one is larger) in at
// most RECLAIM_SLICE_COUNT allocations. A little memory is freed at once.
//
// The clock is set once per slice, never per allocation handed over: each
// clock_delay walks past every other clock due before it. It is set one
// scheduler tick (64 samples) and a hair ahead, so that it always falls in
// a later tick: Pd runs, within one tick, every clock due before the tick
// ends, including one a clock's own callback set again for such a time.
//
// The list and its clock belong to the library, not to an object: memory
// handed over by an object that is then deleted is still given back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "streamfit.h"

namespace {

// What one tick gives back at most.
constexpr size_t RECLAIM_SLICE_BYTES = size_t(512) << 10;
constexpr unsigned RECLAIM_SLICE_COUNT = 64;
// A release of no more than this, in no more allocations, is freed at once.
constexpr size_t RECLAIM_AT_ONCE_BYTES = size_t(256) << 10;
constexpr uint64_t RECLAIM_AT_ONCE = 16;
// The clock's delay in samples: one tick, and a little more, since Pd's
// tick length in its own time units is rounded at some sample rates.
constexpr double RECLAIM_DELAY_SAMPLES = 64.001;

// What a release of malloc'd memory of unknown size counts as.
constexpr size_t RECLAIM_UNSIZED = size_t(16) << 10;

// True when `count` allocations of `bytes` each go through the list.
inline bool reclaim_later(uint64_t count, uint64_t bytes)
{
    return count > RECLAIM_AT_ONCE || count * bytes > RECLAIM_AT_ONCE_BYTES;
}

// Written over the memory it stands for.
struct sf_reclaim_link {
    sf_reclaim_link *next;
    size_t bytes; // as allocated, for sf_free (0: malloc'd, size unknown)
};

inline size_t sf_reclaim_cost(const sf_reclaim_link *p)
{
    return p->bytes ? p->bytes : RECLAIM_UNSIZED;
}

struct sf_reclaim_state {
    sf_reclaim_link *head;
    t_clock *clock;
    bool armed;    // the clock is set
    uint64_t held; // bytes on the list
};

inline sf_reclaim_state &sf_reclaim_list()
{
    static sf_reclaim_state state;
    return state;
}

inline void sf_reclaim_arm(sf_reclaim_state &r)
{
    if (r.armed)
        return;
    r.armed = true;
    clock_delay(r.clock, RECLAIM_DELAY_SAMPLES);
}

// Gives back one slice; the clock comes again on a later tick while
// anything is left.
inline void sf_reclaim_tick(void *)
{
    sf_reclaim_state &r = sf_reclaim_list();
    r.armed = false;
    size_t bytes = 0;
    for (unsigned k = 0; k < RECLAIM_SLICE_COUNT && r.head; k++) {
        sf_reclaim_link *p = r.head;
        const size_t cost = sf_reclaim_cost(p);
        if (k > 0 && bytes + cost > RECLAIM_SLICE_BYTES)
            break;
        r.head = p->next;
        bytes += cost;
        r.held -= cost;
        sf_free(p, p->bytes);
    }
    if (r.head)
        sf_reclaim_arm(r);
}

// Frees p, `bytes` from sf_alloc, on a later tick; at once if no clock
// can be had or it is too small to hold the list's link. Without a size
// (memory from sf_node_malloc of at least a link's size) it counts as a
// malloc'd block of a few pages.
inline void sf_reclaim(void *p, size_t bytes = 0)
{
    if (!p)
        return;
    sf_reclaim_state &r = sf_reclaim_list();
    if (!r.clock) {
        r.clock = clock_new(&r, (t_method)sf_reclaim_tick);
        if (r.clock)
            clock_setunit(r.clock, 1, 1); // in samples
    }
    if (!r.clock || (bytes && bytes < sizeof(sf_reclaim_link))) {
        sf_free(p, bytes);
        return;
    }
    sf_reclaim_link *link = (sf_reclaim_link *)p;
    link->next = r.head;
    link->bytes = bytes;
    r.head = link;
    r.held += sf_reclaim_cost(link);
    sf_reclaim_arm(r);
}

// Bytes waiting on the list, as the slices count them.
inline uint64_t sf_reclaim_pending()
{
    return sf_reclaim_list().held;
}

} // namespace
