// The helpers of the checks that read an object's record, for the object's
// half of a fuzzer (after the object's source). Every function here reads
// fields of the record or of its block store; the checks of the outputs
// are the driver's and read none. Built without coverage instrumentation
// (FUZZ_UNINSTRUMENTED), so that only the object's own code guides the
// fuzzer.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "../../common/pointwin.h"
#include "target.h"
#include "testhost.h"

#define FUZZ_UNINSTRUMENTED __attribute__((no_sanitize("coverage")))

namespace fuzz {

inline std::string show_value(long double f)
{
    char b[64];
    snprintf(b, sizeof b, "%.9Lg", f);
    return b;
}

// A sum of (x - rx)^k (y - ry)^j against the same sum over the points
// held: it may carry the rounding of every addition since the last clear,
// and of moving the reference and adding sums about another one, each a few
// units of the last place of the largest term. With a reference inside the
// data the terms stay below (2 max|x|)^k (2 max|y|)^j; the binomial
// re-expression about a new reference adds at most another 2^(k+j).
FUZZ_UNINSTRUMENTED inline void check_sum(const char *what, long double held_sum,
                                          int k, int j, long double rx, long double ry,
                                          const std::vector<Pt> &pts, const Hist &h)
{
    long double exact = 0;
    for (const Pt &p : pts) {
        const long double dx = p.x - rx, dy = p.y - ry;
        long double t = 1;
        for (int i = 0; i < k; i++)
            t *= dx;
        for (int i = 0; i < j; i++)
            t *= dy;
        exact += t;
    }
    const long double u = LDBL_EPSILON / 2;
    const long double term = std::pow(4 * h.max_x, k) * std::pow(4 * h.max_y, j);
    const long double bound = 8 * u * (h.updates + 8) * h.updates * term;
    if (!(std::fabs(held_sum - exact) <= bound))
        fail(std::string("running sum ") + what + " = " + show_value(held_sum)
             + " but the points held give " + show_value(exact) + " (bound "
             + show_value(bound) + ")");
}

// The sums of the two engines, each as (x - rx)^k (y - ry)^j about their
// reference.
template <class S>
FUZZ_UNINSTRUMENTED void check_quad_sums(const S &sums, const std::vector<Pt> &pts, const Hist &h)
{
    const long double rx = sums.rx, ry = sums.ry;
    check_sum("u4", (long double)sums.u4, 4, 0, rx, ry, pts, h);
    check_sum("v2", (long double)sums.v2, 0, 2, rx, ry, pts, h);
    check_sum("u2", (long double)sums.u2, 2, 0, rx, ry, pts, h);
    check_sum("u2v", (long double)sums.u2v, 2, 1, rx, ry, pts, h);
    check_sum("u3", (long double)sums.u3, 3, 0, rx, ry, pts, h);
    check_sum("uv", (long double)sums.uv, 1, 1, rx, ry, pts, h);
    check_sum("u", (long double)sums.u, 1, 0, rx, ry, pts, h);
    check_sum("v", (long double)sums.v, 0, 1, rx, ry, pts, h);
}

template <class S>
FUZZ_UNINSTRUMENTED void check_line_sums(const S &sums, const std::vector<Pt> &pts, const Hist &h)
{
    const long double rx = sums.rx, ry = sums.ry;
    check_sum("v2", (long double)sums.v2, 0, 2, rx, ry, pts, h);
    check_sum("u2", (long double)sums.u2, 2, 0, rx, ry, pts, h);
    check_sum("uv", (long double)sums.uv, 1, 1, rx, ry, pts, h);
    check_sum("u", (long double)sums.u, 1, 0, rx, ry, pts, h);
    check_sum("v", (long double)sums.v, 0, 1, rx, ry, pts, h);
}

// The log2 of the slots of a block store's blocks, checked against the
// rule they are chosen by: from 2^STORE_MIN_SHIFT, doubled while 64 blocks
// hold less than some capacity and within STORE_BLOCK_MAX bytes of slots,
// so never beyond what the largest capacity takes.
template <class Slot, unsigned FIXED>
FUZZ_UNINSTRUMENTED unsigned store_block_shift(const sf_store<Slot, FIXED> &s)
{
    static_assert(FIXED == 0, "the fuzzers take blocks that follow the capacity");
    const unsigned shift = s.shift ? s.shift : STORE_MIN_SHIFT;
    unsigned most = STORE_MIN_SHIFT;
    while ((uint64_t(1) << most) * 64 < (uint64_t(1) << 24) + 1
           && (size_t(2) << most) * sizeof(Slot) <= STORE_BLOCK_MAX)
        most++;
    FUZZ_CHECK(shift >= STORE_MIN_SHIFT && shift <= most, "a store's blocks out of range");
    return shift;
}

// The blocks a block store holds.
template <class S>
FUZZ_UNINSTRUMENTED uint64_t store_held_blocks(const S &s)
{
    const uint64_t slots = uint64_t(1) << store_block_shift(s);
    const uint64_t count = s.end - s.first;
    return count == 0 ? 0 : ((s.first % slots) + count - 1) / slots + 1;
}

// True when the next push into a block store must allocate: it starts a
// block and there is no spare one, or no room in the directory.
template <class S>
FUZZ_UNINSTRUMENTED bool store_push_allocates(const S &s)
{
    const uint64_t slots = uint64_t(1) << store_block_shift(s);
    if (!(s.first == s.end || (s.end % slots) == 0))
        return false;
    const uint64_t count = s.end - s.first + 1;
    const uint64_t blocks = ((s.first % slots) + count - 1) / slots + 1;
    return !s.spare || blocks > s.dir_size;
}

// True when the next point into a window must allocate: its store needs a
// block, its sums more room for the capacity (after a reservation that
// found no memory), or a page of its tree for the chunk the point ends.
template <class R>
FUZZ_UNINSTRUMENTED bool window_push_allocates(const R *x)
{
    const auto &w = x->window;
    if (store_push_allocates(w.points) || (uint64_t)x->BUFF_SIZE > w.room)
        return true;
    const uint64_t seq = w.points.end;
    if (!window_seals(w, seq))
        return false;
    for (uint64_t i = window_leaf(w.leaves, (seq >> WINDOW_CHUNK_SHIFT) - 1); i >= 1; i >>= 1)
        if (!w.pages[i >> WINDOW_PAGE_SHIFT])
            return true;
    return false;
}

// Allocations a window's sums hold: the front's suffixes, the list of the
// tree's pages and the pages written.
// Without `pages_written`, only the first two: what the sums hold at the
// least.
template <class R>
FUZZ_UNINSTRUMENTED long window_sums_allocations(const R *x, bool pages_written = true)
{
    const auto &w = x->window;
    long n = (w.front ? 1 : 0) + (w.pages ? 1 : 0);
    for (uint64_t i = 0; pages_written && w.pages && i < window_pages_for(w.leaves); i++)
        n += w.pages[i] != nullptr;
    return n;
}

// The checks of a point window after a message, each O(1) but for the
// count of the tree's pages: the store holds SIZE points and so do the
// window's sums, SIZE is within the capacity, the capacity is a whole
// number from the minimum to 2^24, the memory alive is the blocks those
// points need (one per block's worth, the one they straddle, a spare and
// the directory) and what the sums hold, the tree is no larger than the
// capacity needs, and with the model the x-range is the one of the points
// held; the count, the capacity and the oldest and newest points are the
// model's.
template <class R>
FUZZ_UNINSTRUMENTED void check_window_message(R *x, float minimum, const View &v)
{
    FUZZ_CHECK(x->BUFF_SIZE == std::floor(x->BUFF_SIZE), "capacity is not whole");
    FUZZ_CHECK(x->BUFF_SIZE >= minimum && x->BUFF_SIZE <= 16777216, "capacity out of range");
    FUZZ_CHECK(x->SIZE <= x->BUFF_SIZE, "count above capacity");
    FUZZ_CHECK(x->SIZE == std::floor(x->SIZE) && x->SIZE >= 0, "count is not whole");
    const auto &s = x->window.points;
    const uint64_t count = s.end - s.first;
    FUZZ_CHECK((float)count == x->SIZE, "the store holds another count of points");
    FUZZ_CHECK((float)window_total(x->window).sums.n == x->SIZE,
               "the window's sums hold another count of points");
    FUZZ_CHECK(x->window.leaves == 0
                   || x->window.leaves <= 4 * window_leaves_for((uint64_t)x->BUFF_SIZE),
               "the window's tree is larger than its capacity needs");
    const long blocks = (long)(count >> store_block_shift(s)) + 2;
    testhost::run_ticks(1 << 30); // Pd's scheduler runs between messages
    // The pages of a large window's tree are counted only where the memory
    // alive is beyond what the rest accounts for: the same checks, without
    // a pass over thousands of pages after every message.
    const long live = testhost::live_node_count();
    const long least = window_sums_allocations(x, false);
    const long limit = count == 0 ? 2 : blocks + 1 + (s.dir ? 1 : 0);
    if (live > limit + least) {
        const long sums = window_sums_allocations(x);
        FUZZ_CHECK(live <= blocks + 1 + (s.dir ? 1 : 0) + sums,
                   "memory alive that the points held do not need");
        if (count == 0)
            FUZZ_CHECK(live <= 2 + sums, "memory alive for an empty window");
    }
    if (!v.known)
        return;
    FUZZ_CHECK(x->BUFF_SIZE == v.capacity, "capacity differs from the model");
    FUZZ_CHECK(count == v.count, "points held differ from the model");
    if (count == 0)
        return;
    FUZZ_CHECK(x->MIN_X == v.min_x && x->MAX_X == v.max_x,
               "x-range is not the one of the points held");
    const auto &o = store_at(s, s.first), &n = store_at(s, s.end - 1);
    FUZZ_CHECK((float)o.x == v.oldest.x && (float)o.y == v.oldest.y,
               "oldest point held differs from the model");
    FUZZ_CHECK((float)n.x == v.newest.x && (float)n.y == v.newest.y,
               "newest point held differs from the model");
}

// The full checks of a point window: every point held is the model's, the
// x-range is theirs. Returns the points held.
template <class R>
FUZZ_UNINSTRUMENTED std::vector<Pt> check_window_input(R *x, const View &v)
{
    const auto &s = x->window.points;
    std::vector<Pt> pts;
    for (uint64_t k = s.first; k < s.end; k++) {
        const auto &slot = store_at(s, k);
        pts.push_back({(float)slot.x, (float)slot.y});
    }
    if (!pts.empty()) {
        float lo = pts[0].x, hi = pts[0].x;
        for (const Pt &p : pts) {
            lo = std::min(lo, p.x);
            hi = std::max(hi, p.x);
        }
        FUZZ_CHECK(x->MIN_X == lo && x->MAX_X == hi, "x-range is not the one of the points held");
    }
    if (v.known) {
        FUZZ_CHECK(v.count == pts.size(), "points held differ from the model");
        for (size_t i = 0; i < pts.size(); i++)
            FUZZ_CHECK(v.points[i].x == pts[i].x && v.points[i].y == pts[i].y,
                       "points held differ from the model");
    }
    return pts;
}

// The checks of a cumulative fit after a message, each O(1): the exact
// count and the host count are the model's, nothing is allocated, and the
// x-range is the one of the points.
template <class R>
FUZZ_UNINSTRUMENTED void check_cumulative_message(R *x, const View &v)
{
    FUZZ_CHECK(x->seen.count == v.count, "exact count differs from the points since the clear");
    FUZZ_CHECK(x->decay.held == v.held, "the sums hold another number of points");
    FUZZ_CHECK(x->decay.weighted == v.weighted, "weighted sums where the weights are all 1, or the other way");
    if (!v.weighted)
        FUZZ_CHECK(x->sums.n == (long double)v.count, "the sums hold another count of points");
    FUZZ_CHECK(x->SIZE == (float)v.count, "count differs from the points since the clear");
    FUZZ_CHECK(testhost::live_node_count() == 0, "a cumulative fit allocated nodes");
    if (v.count > 0)
        FUZZ_CHECK(x->seen.min_x == v.min_x && x->seen.max_x == v.max_x,
                   "x-range is not the one of the points");
}

} // namespace fuzz
