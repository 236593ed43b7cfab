// The point window of quadwin and slopewin: the last N (x, y) points,
// oldest first, in a block store, their x-range, and the upkeep of the
// owner's running sums: when they are to be rebuilt, about which
// reference, and which points go into the fresh sums with each message.
// The owner's handlers call these and do the sums themselves.
//
// Every point is a slot numbered by its sequence number since the store
// was last emptied; the window holds points.first to points.end - 1. Each
// message that carries one point does a bounded amount of work whatever
// the capacity: the store finds any slot in one step and reuses the block
// of the points that left, the x-range is kept in runs (xrange.h), and a
// rebuild of the sums is spread over the following messages.
//
// The owner record has SIZE, BUFF_SIZE, points, range, MIN_X, MAX_X, the
// point register xval/yval, SUM_UPDATES (adds and subtracts since the sums
// were last rebuilt), SUMS_STALE (set by its engine's subtract), the
// reference of its engine's sums (reference.h), and the rebuild's FOLDING,
// FOLD_NEXT, FOLD_TOP and FOLD_PACE.
#pragma once

#include "reference.h"
#include "store.h"
#include "streamfit.h"
#include "xrange.h"

namespace {

// A point held: as the host float it arrived as, so exactly; lo and hi
// are the x-range's (xrange.h).
struct window_slot {
    t_float x, y;
    t_float lo, hi;
};

// Blocks sized by the store for the window's capacity (store.h); the
// fuzzers fix them at 4 points, so that their short runs cross blocks all
// the time.
#ifndef WINDOW_BLOCK_SHIFT
#define WINDOW_BLOCK_SHIFT 0
#endif
using window_store = sf_store<window_slot, WINDOW_BLOCK_SHIFT>;

// Makes sure the next point can be stored, allocating its block now if it
// needs one: false when there is no memory for it.
template <class T>
bool window_ready(T *x)
{
    return store_ready(x->points);
}

// Makes room in the store's directory for a full window of BUFF_SIZE
// points, so that no point has to grow it (a copy of it). When there is no
// memory for it now, points grow it as they need.
template <class T>
void window_reserve(T *x)
{
    store_reserve_fifo(x->points, (uint64_t)x->BUFF_SIZE);
}

// The count once the next point is in: one more, or the same when full.
template <class T>
t_float window_next_count(const T *x)
{
    return x->SIZE < x->BUFF_SIZE ? x->SIZE + 1 : x->SIZE;
}

// Stores the point as the newest and puts it in the point register. The
// count and the sums are the caller's. False when it cannot be stored
// (there was room after window_ready, unless a feedback connection took it).
template <class T>
bool window_append(T *x, t_float fx, t_float fy)
{
    window_slot *slot = store_push(x->points);
    if (!slot)
        return false;
    slot->x = fx;
    slot->y = fy;
    x->xval = fx;
    x->yval = fy;
    xrange_push(&x->range, x->points, x->points.end);
    return true;
}

template <class T>
const window_slot &window_oldest(const T *x)
{
    return store_at(x->points, x->points.first);
}

// Drops the oldest point as a new one comes in; the sums are the caller's.
template <class T>
void window_pop(T *x)
{
    store_pop(x->points);
    xrange_pop(&x->range, x->points, x->points.first, x->points.end);
}

// Drops the oldest point for a resize, leaving it in the point register
// for the caller to subtract from the sums. The count is the caller's, and
// window_resized follows the last one.
template <class T>
void window_take_oldest(T *x)
{
    const window_slot &oldest = window_oldest(x);
    x->xval = oldest.x;
    x->yval = oldest.y;
    store_pop(x->points);
    x->SUM_UPDATES += 1;
}

// A resize that keeps fewer points than it drops: drops the oldest beyond
// `capacity` at once, and marks the sums for a rebuild from the points
// kept, which costs less than subtracting every point dropped. False, with
// nothing done, when it keeps more; the caller then takes the points one
// by one (window_take_oldest). window_resized follows either way.
template <class T>
bool window_drop_most(T *x, t_float capacity)
{
    const uint64_t held = x->points.end - x->points.first;
    const uint64_t keep = (uint64_t)capacity;
    if (held - keep <= keep)
        return false;
    store_drop(x->points, held - keep);
    x->SIZE = capacity;
    x->SUMS_STALE = 1;
    return true;
}

// After a resize dropped points: the x-range over what is left, in one
// pass, and any rebuild under way starts again (its fresh sums may hold
// points that left). Also gives back a directory the new capacity does
// not need.
template <class T>
void window_resized(T *x)
{
    xrange_rebuild(&x->range, x->points, x->points.first, x->points.end);
    store_trim(x->points, (uint64_t)x->BUFF_SIZE);
    x->FOLDING = 0;
}

// The x-range of the points held, into MIN_X and MAX_X, after the range's
// bounded upkeep for this message.
template <class T>
void window_range(T *x)
{
    const uint64_t first = x->points.first, end = x->points.end;
    if (first == end)
        return;
    xrange_work(&x->range, x->points, first, end);
    t_float lo = 0, hi = 0;
    xrange_get(&x->range, x->points, first, end, &lo, &hi);
    x->MIN_X = lo;
    x->MAX_X = hi;
}

// Empties the window and frees its memory; also the destructor's work.
// The count and the sums are the caller's.
template <class T>
void window_release(T *x)
{
    store_release(x->points);
    xrange_reset(&x->range, x->points.end);
    x->FOLDING = 0;
}

// ---- the rebuild of the sums ----------------------------------------------
//
// Every subtraction of an evicted point leaves its rounding in the sums,
// and points that move on leave the reference behind; a rebuild clears
// both. It takes a new reference near the newest points and builds fresh
// sums about it, from the newest point back to the oldest, FOLD_PACE points
// with every message, together with every point that comes in meanwhile.
// The fresh sums cover FOLD_NEXT to the newest point (FOLD_TOP - 1); they
// take over once FOLD_NEXT reaches the oldest point held. Points leave only
// from below FOLD_NEXT, so the fresh sums never subtract anything.

// The fewest adds and subtracts between two regular rebuilds. A small
// window would otherwise rebuild every few points, which costs more than
// the points themselves; 64 evictions leave a rounding residue of about 64
// times the extended precision's 5e-20, far below what a 32-bit float
// shows.
constexpr uint64_t WINDOW_MIN_REBUILD = 128;

// Points folded into the fresh sums per message: a rebuild done in 1/17 of
// the window's length, at the cost of a third of a microsecond a message
// for the parabola (here), so that no run of points costs much more than
// another.
constexpr uint64_t WINDOW_FOLD_PACE = 16;
// When the sums are already off, because an evicted point outweighed the
// rest or the points are very far from the reference, sixteen times as
// fast: a few microseconds a message.
constexpr uint64_t WINDOW_FOLD_URGENT = 256;
// The reference is the mean of the newer half of the points, but of no
// more than this many of the newest.
constexpr uint64_t WINDOW_REF_POINTS = 64;

// Begins a rebuild of the sums when one is due, and returns true with the
// reference for the fresh sums in *rx, *ry. One is due after as many
// evictions as the window holds and another WINDOW_MIN_REBUILD updates, or
// sooner when the points have moved far from the reference (but not before
// half as many updates, and within WINDOW_MIN_REBUILD updates of the last
// rebuild only when very far, so that points that keep moving, such as
// time stamps, do not make a small window rebuild every few points), or at
// once when an evicted point outweighed the rest. It goes at `pace` points
// a message, or at WINDOW_FOLD_URGENT when the sums are already off; while
// one is under way, sums that went off hurry it on.
//
// The reference is the mean of the newer half of the points held (but of
// no more than WINDOW_REF_POINTS newest ones), as host floats, so that
// older outliers about to leave do not pull it away from the points that
// stay, and one odd point does not throw it.
template <class T>
bool window_fold_start(T *x, uint64_t pace, t_float *rx, t_float *ry)
{
    if (x->FOLDING) {
        if (x->SUMS_STALE)
            x->FOLD_PACE = WINDOW_FOLD_URGENT;
        return false;
    }
    // The far test stays on every point: after a jump in the data, the
    // fits made while the window waited for a later test would be wrong.
    const uint64_t first = x->points.first, end = x->points.end;
    const uint64_t updates = x->SUM_UPDATES, held = end - first;
    const long double far =
        updates >= WINDOW_MIN_REBUILD ? SF_FAR : SF_VERY_FAR;
    if (!(x->SUMS_STALE || updates >= 2 * held + WINDOW_MIN_REBUILD
          || (2 * updates >= held && ref_far(x, (long double)held, far))))
        return false;

    uint64_t count = held - held / 2;
    if (count > WINDOW_REF_POINTS)
        count = WINDOW_REF_POINTS;
    long double sx = 0, sy = 0;
    for (uint64_t k = end - count; k < end; k++) {
        const window_slot &p = store_at(x->points, k);
        sx += p.x;
        sy += p.y;
    }
    *rx = (t_float)(sx / (long double)count);
    *ry = (t_float)(sy / (long double)count);
    x->FOLDING = 1;
    x->FOLD_NEXT = x->FOLD_TOP = end;
    const bool urgent = x->SUMS_STALE
                        || ref_far(x, (long double)held, SF_VERY_FAR);
    x->FOLD_PACE = urgent && pace < WINDOW_FOLD_URGENT ? WINDOW_FOLD_URGENT
                                                       : pace;
    return true;
}

// The points that go into the fresh sums with this message: the points
// that came in since the last slice, then up to FOLD_PACE older ones, from
// the newest back; none when no rebuild is under way. Going through the
// range moves the rebuild on.
struct window_fold_slice {
    struct iterator {
        window_fold_slice *slice;
        const window_slot &operator*() const
        {
            return store_at(*slice->points, slice->seq);
        }
        iterator &operator++()
        {
            slice->find();
            return *this;
        }
        bool operator!=(const iterator &) const { return !slice->done; }
    };
    const window_store *points;
    uint64_t *next, *top; // the owner's FOLD_NEXT, FOLD_TOP
    uint64_t seq, older_left;
    bool done;

    // The slot to fold next, or done.
    void find()
    {
        if (*top < points->end) {
            seq = (*top)++;
            return;
        }
        if (older_left > 0 && *next > points->first) {
            older_left -= 1;
            seq = --*next;
            return;
        }
        done = true;
    }
    iterator begin()
    {
        if (!done)
            find();
        return {this};
    }
    iterator end() { return {this}; }
};

template <class T>
window_fold_slice window_fold(T *x)
{
    return {&x->points, &x->FOLD_NEXT, &x->FOLD_TOP, 0, x->FOLD_PACE,
            !x->FOLDING};
}

// True, and the rebuild ended, once the fresh sums cover every point held:
// the caller then puts them in the place of the sums.
template <class T>
bool window_fold_done(T *x)
{
    if (!x->FOLDING || x->FOLD_NEXT > x->points.first)
        return false;
    x->FOLDING = 0;
    x->SUM_UPDATES = 0;
    return true;
}

} // namespace
