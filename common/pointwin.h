// The point window of quadwin and slopewin: the last N (x, y) points,
// oldest first, one node each, and their x-range; and when the owner's
// running sums are due to be rebuilt from the points, and about which
// reference. The owner's handlers call these and do the sums themselves.
//
// The owner record has SIZE, BUFF_SIZE, head, tail, MIN_X, MAX_X, the
// point register xval/yval, SUM_UPDATES (adds and subtracts since the sums
// were last rebuilt), SUMS_STALE (set by its engine's subtract) and
// min_wedge, max_wedge.
#pragma once

#include "reference.h"
#include "streamfit.h"

namespace {

struct node;

// A node's place in one of the window's two wedges (see wedge_push).
struct wedge_link {
    node *older; // the next older node of the wedge; not read at its front
    node *newer; // the next newer node of the wedge; null at its back
};

struct node {
    long double xval;
    long double yval;
    node *next; // the next newer point; null for the newest
    wedge_link lo, hi; // in the wedges for the smallest and the largest x
};

// The x-range in amortised constant time, from two wedges threaded through
// the nodes. The min wedge lists, oldest first, every point held that no
// newer point undercuts (x strictly smaller): x never decreases along it,
// and its front (oldest) node holds the smallest x. Equal x values stay, so
// among equal smallest values the front is the oldest, the very one a full
// pass with strict comparisons keeps (+0 and -0 are equal yet sent apart).
// The max wedge is the same with the order reversed. The owner keeps both
// fronts in min_wedge and max_wedge (null while the window is empty); the
// back of both is always the newest point.
template <bool Max>
inline bool wedge_beats(long double incoming, long double held)
{
    return Max ? incoming > held : incoming < held;
}

// Puts the newest point n at the back of a wedge whose back was `back`
// (null when the window was empty), first dropping the points n beats.
// Each point is put in and dropped once: constant amortised work.
template <bool Max>
inline void wedge_push(node **front, wedge_link node::*link, node *back,
                       node *n)
{
    while (back && wedge_beats<Max>(n->xval, back->xval))
        back = back == *front ? nullptr : (back->*link).older;
    (n->*link).older = back;
    (n->*link).newer = nullptr;
    if (back)
        (back->*link).newer = n;
    else
        *front = n;
}

// The oldest point is leaving the window: if it is in the wedge, it is the
// front, and the next one takes its place.
inline void wedge_leave(node **front, wedge_link node::*link,
                        const node *oldest)
{
    if (*front == oldest)
        *front = (oldest->*link).newer;
}

// A node for a point about to come in; null when there is no memory.
inline node *window_node_new(t_float fx, t_float fy)
{
    node *n = (node *)sf_node_malloc(sizeof(node));
    if (n) {
        n->xval = fx;
        n->yval = fy;
        n->next = nullptr;
    }
    return n;
}

// The count once the next point is in: one more, or the same when full.
template <class T>
t_float window_next_count(const T *x)
{
    return x->SIZE < x->BUFF_SIZE ? x->SIZE + 1 : x->SIZE;
}

// Links node n in as the newest point and puts it in the point register.
// The count and the sums are the caller's.
template <class T>
void window_append(T *x, node *n)
{
    x->xval = n->xval;
    x->yval = n->yval;
    node *back = nullptr; // the newest point before this one
    if (x->SIZE == 0) {
        x->head = n;
    } else {
        back = x->tail;
        back->next = n;
    }
    x->tail = n;
    wedge_push<false>(&x->min_wedge, &node::lo, back, n);
    wedge_push<true>(&x->max_wedge, &node::hi, back, n);
}

// Unlinks the oldest point from the list and the wedges and frees it.
template <class T>
void window_unlink_oldest(T *x)
{
    node *oldest = x->head;
    x->head = oldest->next;
    wedge_leave(&x->min_wedge, &node::lo, oldest);
    wedge_leave(&x->max_wedge, &node::hi, oldest);
    sf_node_free(oldest);
}

// Unlinks the oldest point, leaving it in the point register for the
// caller to subtract from the sums. The count is the caller's.
template <class T>
void window_take_oldest(T *x)
{
    const node *oldest = x->head;
    x->xval = oldest->xval;
    x->yval = oldest->yval;
    window_unlink_oldest(x);
    x->SUM_UPDATES += 1;
}

// The fewest adds and subtracts between two regular rebuilds. A small
// window would otherwise re-add all its points every few points, which
// costs more than the points themselves; 64 evictions leave a rounding
// residue of about 64 times the extended precision's 5e-20, far below
// what a 32-bit float shows.
constexpr uint64_t WINDOW_MIN_REBUILD = 128;

// True when the sums should be rebuilt from the points held: after as many
// evictions as the window holds and another WINDOW_MIN_REBUILD updates, or
// sooner when the points have moved far from the reference (but not before
// half as many updates, and within WINDOW_MIN_REBUILD updates of the last
// rebuild only when very far, so that points that keep moving, such as
// time stamps, do not make a small window rebuild every few points), or at
// once when an evicted point outweighed the rest. A rebuild costs one step
// per point held, so the cost per point stays constant; a point that
// outweighs 1e4 times everything left after it is rare, and only so many
// of them fit in the float range.
template <class T>
bool window_rebuild_due(const T *x)
{
    // The far test stays on every point: after a jump in the data, the
    // fits made while the window waited for a later test would be wrong.
    const uint64_t updates = x->SUM_UPDATES;
    const uint64_t held = (uint64_t)x->SIZE;
    const long double far =
        updates >= WINDOW_MIN_REBUILD ? SF_FAR : SF_VERY_FAR;
    return x->SUMS_STALE || updates >= 2 * held + WINDOW_MIN_REBUILD
           || (2 * updates >= held && ref_far(x, (long double)held, far));
}

// The reference to rebuild the sums about: the mean of the newer half of
// the points, as host floats. Every subtraction of an evicted point leaves
// its rounding in the sums, and points that move on leave the reference
// behind; a rebuild clears both. Older outliers, about to leave, would pull
// the mean of all the points away from the points that stay, and a mean is
// not thrown by one odd point.
template <class T>
void window_rebuild_ref(const T *x, t_float *rx, t_float *ry)
{
    const node *newer = x->head;
    for (uint64_t k = (uint64_t)x->SIZE / 2; k > 0; k--)
        newer = newer->next;
    long double sx = 0, sy = 0, count = 0;
    for (const node *n = newer; n; n = n->next) {
        sx += n->xval;
        sy += n->yval;
        count += 1;
    }
    *rx = (t_float)(sx / count);
    *ry = (t_float)(sy / count);
}

// The points held, oldest first, as a range of nodes.
struct window_points {
    struct iterator {
        const node *n;
        const node &operator*() const { return *n; }
        iterator &operator++()
        {
            n = n->next;
            return *this;
        }
        bool operator!=(const iterator &o) const { return n != o.n; }
    };
    const node *head;
    iterator begin() const { return {head}; }
    iterator end() const { return {nullptr}; }
};

// The x-range of the points held: the fronts of the wedges.
template <class T>
void window_range(T *x)
{
    if (!x->head)
        return;
    x->MIN_X = x->min_wedge->xval;
    x->MAX_X = x->max_wedge->xval;
}

// Frees every node. The count and the sums are the caller's.
template <class T>
void window_release(T *x)
{
    node *n = x->head;
    x->head = nullptr;
    x->min_wedge = x->max_wedge = nullptr;
    while (n) {
        node *next = n->next;
        sf_node_free(n);
        n = next;
    }
}

} // namespace
