// The point window of quadwin and slopewin: the last N (x, y) points,
// oldest first, in a block store, with the sums of the points held and
// their x-range, kept without ever taking a point out of any sums.
//
// The window is the engine's sums (Sums: quadfit::sums or linefit::sums,
// with their sums_add, sums_merge and sums_follow) of parts, each part the
// sums and x-range of consecutive points. The points are numbered by their
// sequence numbers in the store and fall into chunks of WINDOW_CHUNK:
//   - the front: the oldest points, front_begin to front_end - 1, all in
//     one chunk, with the part from every point of it to front_end (its
//     suffix) in the array `front`;
//   - the rest: every point from front_end on, as one part that takes each
//     new point;
//   - for the chunks between the front's and the newest one, a part per
//     chunk, in a segment tree; and the newest chunk's points from
//     front_end on as the part `last`, which goes into the tree when the
//     chunk is full.
// The sums of the window are the front's suffix at the oldest point held
// and the rest. A point leaving only moves the oldest point on; when the
// front is used up, the next chunk becomes the front (its suffixes added
// up from its points, at most WINDOW_CHUNK of them) and the rest is made
// again from the tree and `last` (a few dozen parts). So every message does
// a bounded amount of work whatever the capacity, no sums ever carry the
// rounding of a point that left, and a resize drops any number of points
// with the same two steps.
//
// Among equal smallest (or largest) x the oldest one is the range's, as a
// pass from the oldest with strict comparisons finds it (+0 and -0 are
// equal yet sent apart).
//
// The state is plain data inside the instance record (all zero is an empty
// window with nothing allocated); blocks and tree pages come from sf_alloc
// (large ones from the system), the suffixes from sf_node_malloc. Nothing
// here sends anything: the owner reads the window and reports.
#pragma once

#include <cstdint>
#include <cstring>

#include "reclaim.h"
#include "reference.h"
#include "store.h"
#include "streamfit.h"

namespace {

// A point held, as the host floats it arrived as, so exactly.
struct window_slot {
    t_float x, y;
};

// Blocks sized by the store for the window's capacity (store.h).
using window_store = sf_store<window_slot>;

// Chunks of 256 points: the most points a front's suffixes are added up
// from in one message. The fuzzers take smaller ones, so that their short
// runs use the tree.
#ifndef WINDOW_CHUNK_SHIFT
#define WINDOW_CHUNK_SHIFT 8
#endif
constexpr uint64_t WINDOW_CHUNK = uint64_t(1) << WINDOW_CHUNK_SHIFT;

// Tree nodes per page of the tree's memory: a full page is taken from the
// system (80 KB of the parabola's parts), so that each goes back on its
// own, however the pages of other objects lie.
constexpr unsigned WINDOW_PAGE_SHIFT = 9;
constexpr uint64_t WINDOW_PAGE = uint64_t(1) << WINDOW_PAGE_SHIFT;

// The sums and x-range of consecutive points; empty while sums.n is 0.
template <class Sums>
struct window_part {
    Sums sums;
    t_float lo, hi;
};

template <class Sums>
struct sf_window {
    window_store points;          // the points held, oldest first
    window_part<Sums> *front;     // suffixes of the front, front_room of them
    uint64_t front_room;
    uint64_t front_begin, front_end;
    window_part<Sums> rest;       // the points from front_end on
    window_part<Sums> last;       // the newest chunk's, from last_begin on
    uint64_t last_begin;
    window_part<Sums> **pages;    // the tree: 2 * leaves nodes, in pages
    uint64_t leaves;              // a power of two, or 0 for no tree
    uint64_t room;                // the capacity the front and tree are for
    uint32_t since_follow;        // points since rest and last followed
    uint64_t path_ready;          // 1 + the chunk whose tree path has its
                                  // pages, or 0
};

// ---- parts ----------------------------------------------------------------

// A newer point into a part.
template <class Sums>
inline void part_add_newer(window_part<Sums> &p, t_float x, t_float y)
{
    if (p.sums.n == 0) {
        p.lo = p.hi = x;
    } else {
        if (x < p.lo)
            p.lo = x;
        if (x > p.hi)
            p.hi = x;
    }
    sums_add(p.sums, x, y);
}

// An older point into a part: it wins a tie.
template <class Sums>
inline void part_add_older(window_part<Sums> &p, t_float x, t_float y)
{
    if (p.sums.n == 0) {
        p.lo = p.hi = x;
    } else {
        if (!(p.lo < x))
            p.lo = x;
        if (!(p.hi > x))
            p.hi = x;
    }
    sums_add(p.sums, x, y);
}

// The points of `newer`, which follow those of `older`, into `older`.
template <class Sums>
inline void part_merge(window_part<Sums> &older, const window_part<Sums> &newer)
{
    if (newer.sums.n == 0)
        return;
    if (older.sums.n == 0) {
        older = newer;
        return;
    }
    if (newer.lo < older.lo)
        older.lo = newer.lo;
    if (newer.hi > older.hi)
        older.hi = newer.hi;
    sums_merge(older.sums, newer.sums);
}

// ---- the tree of chunks ---------------------------------------------------
//
// Node 1 is the root, node i has the children 2i and 2i + 1, and the leaf of
// chunk c is node leaves + (c mod leaves). A node is only read when every
// leaf under it holds a chunk of the window, and then it was last written
// after all of them, so nodes left over from chunks long gone do no harm.

// Leaves for a window of `capacity`: none while it never holds points of
// more than two chunks, else a power of two no smaller than the chunks that
// capacity + 1 points can touch.
inline uint64_t window_leaves_for(uint64_t capacity)
{
    if (capacity <= WINDOW_CHUNK)
        return 0;
    const uint64_t chunks = ((capacity + 1 + WINDOW_CHUNK - 2) >> WINDOW_CHUNK_SHIFT) + 1;
    uint64_t n = 1;
    while (n < chunks)
        n <<= 1;
    return n;
}

// Pages for the 2 * leaves nodes; a page is allocated when a node on it is
// first written, so a tree takes the memory of the chunks it has held.
inline uint64_t window_pages_for(uint64_t leaves)
{
    return leaves ? (2 * leaves + WINDOW_PAGE - 1) >> WINDOW_PAGE_SHIFT : 0;
}

// Nodes on a page of a tree of `leaves`.
inline uint64_t window_page_nodes(uint64_t leaves)
{
    return 2 * leaves < WINDOW_PAGE ? 2 * leaves : WINDOW_PAGE;
}

template <class Sums>
inline size_t window_page_bytes(uint64_t leaves)
{
    return window_page_nodes(leaves) * sizeof(window_part<Sums>);
}

// Node i, or null while its page was never written (an empty node).
template <class Sums>
inline window_part<Sums> *window_node(window_part<Sums> *const *pages, uint64_t i)
{
    window_part<Sums> *page = pages[i >> WINDOW_PAGE_SHIFT];
    return page ? &page[i & (WINDOW_PAGE - 1)] : nullptr;
}

// Makes sure node i and every node above it have their pages, all empty
// (zero) and touched when new: false when there is no memory for one.
// At most `most` pages are allocated (the rest are left for later calls):
// false then, too, while any is missing.
template <class Sums>
inline bool window_path_ready(window_part<Sums> **pages, uint64_t leaves,
                              uint64_t i, unsigned most = ~0u)
{
    for (; i >= 1; i >>= 1) {
        window_part<Sums> *&page = pages[i >> WINDOW_PAGE_SHIFT];
        if (page)
            continue;
        if (most-- == 0)
            return false;
        const size_t bytes = window_page_bytes<Sums>(leaves);
        page = (window_part<Sums> *)sf_alloc(bytes);
        if (!page)
            return false;
        // Memory from the system comes zeroed, and is touched a node at a
        // time as chunks reach it.
        if (bytes < SF_SYSTEM_BYTES)
            std::memset((void *)page, 0, bytes);
    }
    return true;
}

// Gives back the pages of a tree of `leaves` and leaves it empty: many of
// them a slice per tick (reclaim.h).
template <class Sums>
inline void window_free_pages(window_part<Sums> **pages, uint64_t leaves)
{
    if (!pages)
        return;
    const uint64_t count = window_pages_for(leaves);
    uint64_t held = 0;
    for (uint64_t i = 0; i < count; i++)
        held += pages[i] != nullptr;
    for (uint64_t i = 0; i < count; i++) {
        if (!pages[i])
            continue;
        if (held > 4)
            sf_reclaim(pages[i], window_page_bytes<Sums>(leaves));
        else
            sf_free(pages[i], window_page_bytes<Sums>(leaves));
        pages[i] = nullptr;
    }
}

// Node i written again from its children. Its sums take the reference of
// the larger child; following keeps that near their mean however deep the
// tree.
template <class Sums>
inline void window_node_fix(window_part<Sums> *const *pages, uint64_t i)
{
    window_part<Sums> p{};
    if (const window_part<Sums> *l = window_node(pages, 2 * i))
        p = *l;
    if (const window_part<Sums> *r = window_node(pages, 2 * i + 1))
        part_merge(p, *r);
    sums_follow(p.sums);
    *window_node(pages, i) = p;
}

// Every node above the leaf nodes lo to hi, level by level to the root
// (their pages are there).
template <class Sums>
inline void window_tree_fix(window_part<Sums> *const *pages, uint64_t lo,
                            uint64_t hi)
{
    while (lo > 1) {
        lo >>= 1;
        hi >>= 1;
        for (uint64_t i = lo; i <= hi; i++)
            window_node_fix(pages, i);
    }
}

// The node of chunk c's leaf.
inline uint64_t window_leaf(uint64_t leaves, uint64_t c)
{
    return leaves + (c & (leaves - 1));
}

// The chunk c, full, into its leaf (whose path window_path_ready made).
template <class Sums>
inline void window_tree_set(sf_window<Sums> &w, uint64_t c,
                            const window_part<Sums> &p)
{
    const uint64_t i = window_leaf(w.leaves, c);
    *window_node(w.pages, i) = p;
    window_tree_fix(w.pages, i, i);
}

// The leaves i to j (inclusive, j >= i), in order, merged into *out.
template <class Sums>
inline void window_tree_span(const sf_window<Sums> &w, uint64_t i, uint64_t j,
                             window_part<Sums> *out)
{
    window_part<Sums> left{}, right{};
    for (uint64_t l = i + w.leaves, r = j + w.leaves + 1; l < r; l >>= 1, r >>= 1) {
        if (l & 1) {
            if (const window_part<Sums> *n = window_node(w.pages, l))
                part_merge(left, *n);
            l++;
        }
        if (r & 1) {
            --r;
            if (const window_part<Sums> *n = window_node(w.pages, r)) {
                window_part<Sums> p = *n;
                part_merge(p, right);
                right = p;
            }
        }
    }
    part_merge(left, right);
    part_merge(*out, left);
}

// The chunks c0 to c1 (inclusive), in order, merged into *out.
template <class Sums>
inline void window_tree_get(const sf_window<Sums> &w, uint64_t c0, uint64_t c1,
                            window_part<Sums> *out)
{
    const uint64_t mask = w.leaves - 1;
    const uint64_t i = c0 & mask, j = c1 & mask;
    if (i <= j) {
        window_tree_span(w, i, j, out);
    } else {
        window_tree_span(w, i, mask, out);
        window_tree_span(w, 0, j, out);
    }
}

// The chunks whose parts the tree must hold for the points held: those
// that a later front's rest takes from it, after the chunk of front_end
// and before the newest one. False when none.
template <class Sums>
inline bool window_tree_live(const sf_window<Sums> &w, uint64_t *c0,
                             uint64_t *c1)
{
    const uint64_t end = w.points.end;
    if (end <= w.front_end)
        return false;
    const uint64_t first = (w.front_end >> WINDOW_CHUNK_SHIFT) + 1;
    const uint64_t newest = (end - 1) >> WINDOW_CHUNK_SHIFT;
    if (first >= newest)
        return false;
    *c0 = first;
    *c1 = newest - 1;
    return true;
}

// Moves the tree to `leaves` (0: none), keeping the chunks it must hold.
// False, with nothing changed, when there is no memory for it.
template <class Sums>
inline bool window_tree_resize(sf_window<Sums> &w, uint64_t leaves)
{
    window_part<Sums> **pages = nullptr;
    if (leaves) {
        const size_t bytes = window_pages_for(leaves) * sizeof(void *);
        pages = (window_part<Sums> **)sf_node_malloc(bytes);
        if (!pages)
            return false;
        std::memset((void *)pages, 0, bytes);
    }
    uint64_t c0, c1;
    if (leaves && w.leaves && window_tree_live(w, &c0, &c1)) {
        for (uint64_t c = c0; c <= c1; c++) {
            const uint64_t i = window_leaf(leaves, c);
            if (!window_path_ready(pages, leaves, i)) {
                window_free_pages(pages, leaves);
                sf_node_free(pages);
                return false;
            }
            *window_node(pages, i) = *window_node(w.pages, window_leaf(w.leaves, c));
        }
        const uint64_t i = c0 & (leaves - 1), j = c1 & (leaves - 1);
        if (i <= j) {
            window_tree_fix(pages, leaves + i, leaves + j);
        } else {
            window_tree_fix(pages, leaves + i, 2 * leaves - 1);
            window_tree_fix(pages, leaves, leaves + j);
        }
    }
    window_free_pages(w.pages, w.leaves);
    sf_node_free(w.pages);
    w.pages = pages;
    w.leaves = leaves;
    w.path_ready = 0;
    return true;
}

// ---- the window -------------------------------------------------------------

// The suffixes of the points from `first` to the end of its chunk (or to
// the newest), which become the front, and the rest, made again from the
// tree and `last`. The front's suffixes are taken about the rest's
// reference, or the rest about theirs when it is empty, so that the sums of
// the window add the two as they are. Either is only ever read added to the
// other, and is as exact compared with their spread together as about a
// reference of its own.
template <class Sums>
inline void window_new_front(sf_window<Sums> &w, uint64_t first)
{
    const uint64_t end = w.points.end;
    const uint64_t chunk_end = ((first >> WINDOW_CHUNK_SHIFT) + 1) << WINDOW_CHUNK_SHIFT;
    const uint64_t front_end = chunk_end < end ? chunk_end : end;
    w.front_begin = first;
    w.front_end = front_end;
    w.rest = window_part<Sums>{};
    if (front_end == end) {
        w.last = window_part<Sums>{};
        w.last_begin = end;
    } else {
        // The chunks between the front's and the newest one.
        const uint64_t c0 = (first >> WINDOW_CHUNK_SHIFT) + 1;
        const uint64_t newest = (end - 1) >> WINDOW_CHUNK_SHIFT;
        if (w.leaves && c0 < newest)
            window_tree_get(w, c0, newest - 1, &w.rest);
        part_merge(w.rest, w.last);
        sums_follow(w.rest.sums);
    }
    const bool about_rest = w.rest.sums.n > 0;
    window_part<Sums> p{};
    if (about_rest)
        sums_anchor(p.sums, w.rest.sums.rx, w.rest.sums.ry);
    uint32_t since = 0;
    for (uint64_t k = front_end; k > first;) {
        --k;
        const window_slot &s = store_at(w.points, k);
        part_add_older(p, s.x, s.y);
        if (!about_rest && ++since == SF_FOLLOW_EVERY) {
            sums_follow(p.sums);
            since = 0;
        }
        w.front[k - first] = p;
    }
    if (!about_rest)
        sums_anchor(w.rest.sums, p.sums.rx, p.sums.ry);
}

// Suffixes for a window of `capacity`: one per point of a chunk, or of the
// window and the point coming in when that is fewer.
inline uint64_t window_front_for(uint64_t capacity)
{
    return capacity + 1 < WINDOW_CHUNK ? capacity + 1 : WINDOW_CHUNK;
}

// Makes room for a window of `capacity`: the store's directory, the
// front's suffixes and the tree, so that no point needs more than a block.
// False when there is no memory for it (what could be had is kept).
template <class Sums>
inline bool window_reserve(sf_window<Sums> &w, uint64_t capacity)
{
    // The directory only saves a push a copy of it; a push grows it itself.
    store_reserve_fifo(w.points, capacity);
    const uint64_t room = window_front_for(capacity);
    if (w.front_room < room) {
        auto *front = (window_part<Sums> *)sf_node_malloc(room * sizeof(window_part<Sums>));
        if (!front)
            return false;
        if (w.front_end > w.front_begin)
            std::memcpy((void *)front, (const void *)w.front,
                        (w.front_end - w.front_begin) * sizeof(window_part<Sums>));
        sf_node_free(w.front);
        w.front = front;
        w.front_room = room;
    }
    const uint64_t leaves = window_leaves_for(sf_room_for(capacity));
    if ((w.leaves < leaves || w.leaves > 4 * leaves)
        && !window_tree_resize(w, leaves) && w.leaves < leaves)
        return false;
    w.room = capacity;
    return true;
}

// True when the point numbered seq ends a chunk whose points are all in
// `last`, which then goes into the tree.
template <class Sums>
inline bool window_seals(const sf_window<Sums> &w, uint64_t seq)
{
    return w.leaves && (seq & (WINDOW_CHUNK - 1)) == 0
           && w.last_begin + WINDOW_CHUNK == seq;
}

// True when the next point fits, given `capacity`: its block can be had,
// and the front and the tree are as large as the capacity needs.
template <class Sums>
inline bool window_ready(sf_window<Sums> &w, uint64_t capacity)
{
    if (capacity > w.room && !window_reserve(w, capacity))
        return false;
    const uint64_t seq = w.points.end;
    if (window_seals(w, seq)
        && !window_path_ready(w.pages, w.leaves,
                              window_leaf(w.leaves, (seq >> WINDOW_CHUNK_SHIFT) - 1)))
        return false;
    if (!store_ready(w.points))
        return false;
    // The pages the chunk being filled will need in the tree, one a point
    // at most, so that no point takes the whole path of a new tree at once
    // (about ten pages of the system's for the largest one). Without memory
    // now, the point that needs them tries again.
    if (w.leaves) {
        const uint64_t c = seq >> WINDOW_CHUNK_SHIFT;
        if (w.path_ready != c + 1
            && window_path_ready(w.pages, w.leaves, window_leaf(w.leaves, c), 1))
            w.path_ready = c + 1;
    }
    return true;
}

// Stores the point as the newest. False when it cannot be stored (there was
// room after window_ready, unless a feedback connection took it).
template <class Sums>
inline bool window_push(sf_window<Sums> &w, uint64_t capacity, t_float x,
                        t_float y)
{
    if (!window_ready(w, capacity))
        return false;
    window_slot *slot = store_push(w.points);
    slot->x = x;
    slot->y = y;
    const uint64_t seq = w.points.end - 1;
    if ((seq & (WINDOW_CHUNK - 1)) == 0) {
        // A new chunk: the one before goes into the tree if all its points
        // are in `last`.
        if (window_seals(w, seq))
            window_tree_set(w, (seq >> WINDOW_CHUNK_SHIFT) - 1, w.last);
        w.last = window_part<Sums>{};
        w.last_begin = seq;
    }
    part_add_newer(w.last, x, y);
    part_add_newer(w.rest, x, y);
    if (++w.since_follow == SF_FOLLOW_EVERY) {
        sums_follow(w.last.sums);
        // The rest follows only while it is the whole window: added to
        // the front it keeps the reference they share.
        if (w.points.first == w.front_end)
            sums_follow(w.rest.sums);
        w.since_follow = 0;
    }
    return true;
}

// Drops the oldest point as a new one comes in.
template <class Sums>
inline void window_pop(sf_window<Sums> &w)
{
    const uint64_t first = w.points.first;
    if (first == w.front_end)
        window_new_front(w, first);
    store_pop(w.points);
}

// ---- finding the oldest point to keep ---------------------------------------
//
// `keeps` is a test of an x that, true for some x, is true for every larger
// one (x at least some threshold). A part holds a point that keeps iff its
// largest x keeps, so the search reads one point at a time only where one
// is known to be or where no part tells: in the front, in the chunk the
// rest begins in (which the tree holds only when the front began before
// it, and not after a resize), in the one chunk of the tree that the
// tree's largest x leads to, or in the newest chunk, at most WINDOW_CHUNK
// points in each, besides a walk of the tree from its top to that chunk.

// The first of the leaves i to j (inclusive, j >= i) whose part holds a
// point that keeps: its leaf index, or `leaves` when none does.
template <class Sums, class Keeps>
inline uint64_t window_tree_find(const sf_window<Sums> &w, uint64_t i,
                                 uint64_t j, Keeps &keeps)
{
    // The nodes that cover i to j, as window_tree_span takes them: those of
    // the left side in order, then those of the right side from the end.
    uint64_t left[64], right[64];
    unsigned nl = 0, nr = 0;
    for (uint64_t l = i + w.leaves, r = j + w.leaves + 1; l < r; l >>= 1, r >>= 1) {
        if (l & 1)
            left[nl++] = l++;
        if (r & 1)
            right[nr++] = --r;
    }
    auto holds = [&](uint64_t node) {
        const window_part<Sums> *p = window_node(w.pages, node);
        return p && p->sums.n > 0 && keeps(p->hi);
    };
    for (unsigned k = 0; k < nl + nr; k++) {
        uint64_t node = k < nl ? left[k] : right[nr - 1 - (k - nl)];
        if (!holds(node))
            continue;
        while (node < w.leaves)
            node = holds(2 * node) ? 2 * node : 2 * node + 1;
        return node - w.leaves;
    }
    return w.leaves;
}

// The first point held, from the one numbered `first` (the oldest, or one
// of the points after it), whose x keeps: its sequence number in the
// store, or points.end when none does.
template <class Sums, class Keeps>
inline uint64_t window_find_kept(const sf_window<Sums> &w, uint64_t first,
                                 Keeps keeps)
{
    const uint64_t end = w.points.end;
    if (first >= end || keeps(store_at(w.points, first).x))
        return first;
    auto scan = [&](uint64_t from, uint64_t to) {
        for (uint64_t k = from; k < to; k++)
            if (keeps(store_at(w.points, k).x))
                return k;
        return end;
    };
    // The front: its suffix at `first` has the largest x from there on.
    if (first < w.front_end && keeps(w.front[first - w.front_begin].hi))
        return scan(first + 1, w.front_end);
    // The rest, every point from front_end on, holds none: all go.
    if (w.front_end >= end || !keeps(w.rest.hi))
        return end;
    // From front_end on: what is left of the chunk the search is in (the
    // tree need not hold it), the chunks after it in the tree, then the
    // newest chunk.
    const uint64_t from = first > w.front_end ? first : w.front_end;
    const uint64_t newest = (end - 1) >> WINDOW_CHUNK_SHIFT;
    uint64_t c = (from >> WINDOW_CHUNK_SHIFT) + 1;
    if (c > newest)
        return scan(from, end);
    const uint64_t found = scan(from, c << WINDOW_CHUNK_SHIFT);
    if (found != end)
        return found;
    if (c < newest) {
        if (!w.leaves) // not for a window this large; read them all
            return scan(c << WINDOW_CHUNK_SHIFT, end);
        const uint64_t mask = w.leaves - 1;
        const uint64_t i = c & mask, j = (newest - 1) & mask;
        uint64_t leaf = w.leaves;
        if (i <= j) {
            leaf = window_tree_find(w, i, j, keeps);
        } else {
            leaf = window_tree_find(w, i, mask, keeps);
            if (leaf == w.leaves)
                leaf = window_tree_find(w, 0, j, keeps);
        }
        if (leaf != w.leaves) {
            c += (leaf - i) & mask;
            return scan(c << WINDOW_CHUNK_SHIFT, (c + 1) << WINDOW_CHUNK_SHIFT);
        }
    }
    return scan(newest << WINDOW_CHUNK_SHIFT, end);
}

// For a span `t` (> 0) and the newest x `newest`, the first point held
// after the `skip` oldest whose x lies no more than t below the newest,
// the difference taken exactly: its sequence number, or points.end when
// none does. The points before it are those the span lets go.
template <class Sums>
inline uint64_t window_span_kept(const sf_window<Sums> &w, t_float t,
                                 t_float newest, uint64_t skip = 0)
{
    auto keeps = [&](t_float xi) { return !sf_gap_exceeds(newest, xi, t); };
    // Most points let none or one go: the first two are read here.
    const uint64_t first = w.points.first + skip, end = w.points.end;
    if (first >= end || keeps(store_at(w.points, first).x))
        return first;
    if (first + 1 >= end || keeps(store_at(w.points, first + 1).x))
        return first + 1;
    return window_find_kept(w, first + 2, keeps);
}

// Drops the `n` oldest points (at most the count).
template <class Sums>
inline void window_drop(sf_window<Sums> &w, uint64_t n)
{
    if (n == 0)
        return;
    if (n == 1) {
        window_pop(w);
        return;
    }
    const uint64_t first = w.points.first + n;
    store_drop(w.points, n);
    if (first > w.front_end)
        window_new_front(w, first);
}

// The sums and x-range of every point held (empty when none).
template <class Sums>
inline window_part<Sums> window_total(const sf_window<Sums> &w)
{
    const uint64_t first = w.points.first;
    if (first >= w.front_end)
        return w.rest;
    window_part<Sums> t = w.front[first - w.front_begin];
    part_merge(t, w.rest);
    return t;
}

// Empties the window: its points go back to the system (many of them a
// slice per tick); the front's suffixes and the tree's pages stay for the
// same capacity, so that the points after a clear need no new page.
template <class Sums>
inline void window_empty(sf_window<Sums> &w)
{
    store_clear_keep_dir(w.points);
    w.front_begin = w.front_end = w.last_begin = w.points.end;
    w.rest = window_part<Sums>{};
    w.last = window_part<Sums>{};
    w.since_follow = 0;
}

// Frees everything the window holds: the destructor's work.
template <class Sums>
inline void window_release(sf_window<Sums> &w)
{
    window_empty(w);
    store_release(w.points);
    sf_node_free(w.front);
    w.front = nullptr;
    w.front_room = 0;
    window_free_pages(w.pages, w.leaves);
    sf_node_free(w.pages);
    w.pages = nullptr;
    w.leaves = 0;
    w.room = 0;
}

} // namespace
