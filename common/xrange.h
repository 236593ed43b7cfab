// The x-range of the points in a window, in bounded time per point: the
// smallest and largest x of the values from sequence number `first` to
// `end` - 1 of a store, kept as points come in at the newest end and leave
// at the oldest.
//
// Among equal smallest (or largest) values the oldest one is the range's, as
// a full pass from the oldest with strict comparisons finds it (+0 and -0 are
// equal yet sent apart).
//
// The points held split into runs by age, oldest first:
//   - converted runs: for each point of a run, the slot's lo and hi hold the
//     range from that point to the end of its run (its suffix range). The
//     first of them (the front run) loses points as they leave; the range of
//     the runs after it is kept whole in rest_lo, rest_hi.
//   - at most one run being converted: its suffix ranges are filled in from
//     its newest point back, a few points with every message; its whole
//     range is known from the start.
//   - the back: the newest points, as one running range.
// When the back holds at least as many points as all the older runs, it
// becomes the run being converted, and a new back starts. Each converted
// run is then at least as long as everything older than it when it began,
// so it is done long before the points ahead of it have left, however the
// window is filled or emptied, and runs double in length: a window of 2^24
// points has well under XRANGE_MAX_RUNS of them. The range is then the
// front run's suffix at the oldest point combined with three kept ranges.
//
// The slots are the caller's: a store with store_at(store, seq) giving a
// (writable) slot with the host floats x, lo and hi.
#pragma once

#include <cstdint>

#include "m_pd.h"

namespace {

constexpr unsigned XRANGE_MAX_RUNS = 64;
// Suffix ranges filled in per message: with a run as long as everything
// before it, two would do; the third is room to spare.
constexpr unsigned XRANGE_STEPS = 3;

struct sf_xrange {
    uint64_t run_end[XRANGE_MAX_RUNS]; // ends of the converted runs, oldest first
    uint32_t runs;                     // converted runs held
    t_float rest_lo, rest_hi;          // range of the converted runs after the front one
    uint64_t conv_begin, conv_next, conv_end; // the run being converted; suffixes
                                              // are filled in from conv_next on
    t_float conv_lo, conv_hi;          // its whole range
    t_float back_lo, back_hi;          // range of the back, [conv_end, end)
    uint32_t passes;                   // whole passes made outside resizing (none
                                       // are expected; the tests read it)
};

// The range of an older part followed by a newer one: the older value wins
// a tie.
inline t_float xrange_lower(t_float older, t_float newer)
{
    return newer < older ? newer : older;
}

inline t_float xrange_higher(t_float older, t_float newer)
{
    return newer > older ? newer : older;
}

// No points, the next one to come in numbered `end`.
inline void xrange_reset(sf_xrange *r, uint64_t end)
{
    r->runs = 0;
    r->conv_begin = r->conv_next = r->conv_end = end;
}

// The range of the runs after the front one, from the suffix range at the
// start of each.
template <class Store>
void xrange_sum_rest(sf_xrange *r, const Store &s)
{
    for (uint32_t i = 1; i < r->runs; i++) {
        const auto &at = store_at(s, r->run_end[i - 1]);
        r->rest_lo = i == 1 ? at.lo : xrange_lower(r->rest_lo, at.lo);
        r->rest_hi = i == 1 ? at.hi : xrange_higher(r->rest_hi, at.hi);
    }
}

// Fills in up to `steps` suffix ranges of the run being converted; a run
// finished joins the converted ones.
template <class Store>
void xrange_convert(sf_xrange *r, const Store &s, uint64_t steps)
{
    if (r->conv_next == r->conv_begin)
        return;
    for (; steps > 0 && r->conv_next > r->conv_begin; steps--) {
        const uint64_t k = --r->conv_next;
        auto &at = store_at(s, k);
        if (k + 1 == r->conv_end) {
            at.lo = at.hi = at.x;
        } else {
            const auto &newer = store_at(s, k + 1);
            at.lo = xrange_lower(at.x, newer.lo);
            at.hi = xrange_higher(at.x, newer.hi);
        }
    }
    if (r->conv_next > r->conv_begin)
        return;
    if (r->runs == XRANGE_MAX_RUNS) // cannot happen: runs double in length
        return;
    r->run_end[r->runs++] = r->conv_end;
    if (r->runs == 2) {
        r->rest_lo = r->conv_lo;
        r->rest_hi = r->conv_hi;
    } else if (r->runs > 2) {
        r->rest_lo = xrange_lower(r->rest_lo, r->conv_lo);
        r->rest_hi = xrange_higher(r->rest_hi, r->conv_hi);
    }
    r->conv_begin = r->conv_next = r->conv_end;
}

// The point at end - 1 has come in.
template <class Store>
void xrange_push(sf_xrange *r, const Store &s, uint64_t end)
{
    const t_float x = store_at(s, end - 1).x;
    if (end - 1 == r->conv_end) {
        r->back_lo = r->back_hi = x;
    } else {
        r->back_lo = xrange_lower(r->back_lo, x);
        r->back_hi = xrange_higher(r->back_hi, x);
    }
}

// The oldest point has left: `first` is now the oldest held. When the front
// run is used up, the next converted run takes its place.
template <class Store>
void xrange_pop(sf_xrange *r, const Store &s, uint64_t first, uint64_t end);

// The upkeep after each message that changed the points: the back becomes
// the run being converted once it is as long as all the runs before it,
// and a few more suffix ranges are filled in.
template <class Store>
void xrange_work(sf_xrange *r, const Store &s, uint64_t first, uint64_t end)
{
    const bool converting = r->conv_next > r->conv_begin;
    const uint64_t older = r->conv_end - first;
    if (!converting && end > r->conv_end && end - r->conv_end >= older) {
        r->conv_begin = r->runs > 0 ? r->run_end[r->runs - 1] : first;
        r->conv_next = r->conv_end = end;
        r->conv_lo = r->back_lo;
        r->conv_hi = r->back_hi;
    }
    xrange_convert(r, s, XRANGE_STEPS);
}

// The range of the points from first to end - 1 (at least one).
template <class Store>
void xrange_get(const sf_xrange *r, const Store &s, uint64_t first,
                uint64_t end, t_float *lo, t_float *hi)
{
    bool any = false;
    auto take = [&](t_float l, t_float h) {
        *lo = any ? xrange_lower(*lo, l) : l;
        *hi = any ? xrange_higher(*hi, h) : h;
        any = true;
    };
    if (r->runs > 0) {
        const auto &at = store_at(s, first);
        take(at.lo, at.hi);
        if (r->runs > 1)
            take(r->rest_lo, r->rest_hi);
    }
    if (r->conv_end > r->conv_begin && r->conv_end > first)
        take(r->conv_lo, r->conv_hi);
    if (end > r->conv_end)
        take(r->back_lo, r->back_hi);
}

// Makes every point held one converted run, in one pass from the newest
// back: after a resize dropped points.
template <class Store>
void xrange_rebuild(sf_xrange *r, const Store &s, uint64_t first, uint64_t end)
{
    xrange_reset(r, end);
    r->conv_begin = first;
    r->conv_next = r->conv_end = end;
    xrange_convert(r, s, end - first);
}

template <class Store>
void xrange_pop(sf_xrange *r, const Store &s, uint64_t first, uint64_t end)
{
    if (r->runs > 0 && first < r->run_end[0])
        return;
    if (r->runs > 0 && first == r->run_end[0]) {
        for (uint32_t i = 1; i < r->runs; i++)
            r->run_end[i - 1] = r->run_end[i];
        r->runs -= 1;
        xrange_sum_rest(r, s);
        // Next come the next converted run, or the back when nothing is
        // being converted.
        if (r->runs > 0 || r->conv_next == r->conv_begin)
            return;
    }
    // A point left that no converted run held: the run being converted fell
    // behind, which its length rules out. Still right, in one pass.
    r->passes += 1;
    xrange_rebuild(r, s, first, end);
}

} // namespace
