// The point window shared by quadwin and slopewin: the last N (x, y) points,
// oldest first, kept in step with the owner's running sums.
//
// Everything that differs between the owners comes from a parameter struct P:
//   name          class name, for console lines
//   minimum       minimum and default capacity; also the count from which
//                 the x-range and the fit are reported
//   minimum_line  the line posted when a smaller capacity is asked for
//   const_line    the line posted when every x held is the same
//   add(x), remove(x)  add / subtract the point register to / from the sums
//   replace(x, ox, oy)  add(x), then remove(x) of (ox, oy), which it leaves
//                 in the register
//   take(x)       sees every point taken in, in order (may do nothing)
//   fit(x, gen)   the solve and its report, once the window holds at least
//                 `minimum` points with more than one x value
//   reset(x)      zeroes sums, results and x-range for a clear
//   rebase(x, rx, ry)  moves the sums' reference to (rx, ry) and zeroes
//                 the sums, which the window then rebuilds
// The owner record has SIZE, BUFF_SIZE, head, tail, MIN_X, MAX_X, transpose,
// the point register xval/yval, CHANGES, SUM_UPDATES, SUMS_STALE (set by
// the remove hook) and out_size, out_min, out_max.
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

// Drops the oldest point from the list and from the sums.
template <class P, class T>
void window_drop_oldest(T *x)
{
    const node *oldest = x->head;
    x->xval = oldest->xval;
    x->yval = oldest->yval;
    window_unlink_oldest(x);
    P::remove(x);
    x->SUM_UPDATES += 1;
}

// Rebuilds the sums from the points held, about a new reference near their
// middle. Every subtraction of an evicted point leaves its rounding in the
// sums, and points that move on leave the reference behind; a rebuild
// clears both. The reference is the mean of the newer half of the points:
// older outliers, about to leave, would pull the mean of all of them away
// from the points that stay, and a mean is not thrown by one odd point.
// It walks the nodes and allocates nothing.
template <class P, class T>
void window_rebuild(T *x)
{
    const long double xval = x->xval, yval = x->yval;
    const node *newer = x->head;
    for (uint64_t k = (uint64_t)x->SIZE / 2; k > 0; k--)
        newer = newer->next;
    long double sx = 0, sy = 0, count = 0;
    for (const node *n = newer; n; n = n->next) {
        sx += n->xval;
        sy += n->yval;
        count += 1;
    }
    P::rebase(x, (t_float)(sx / count), (t_float)(sy / count));
    for (const node *n = x->head; n; n = n->next) {
        x->xval = n->xval;
        x->yval = n->yval;
        P::add(x);
    }
    x->xval = xval;
    x->yval = yval;
    x->SUM_UPDATES = 0;
}

// The fewest adds and subtracts between two regular rebuilds. A small
// window would otherwise re-add all its points every few points, which
// costs more than the points themselves; 64 evictions leave a rounding
// residue of about 64 times the extended precision's 5e-20, far below
// what a 32-bit float shows.
constexpr uint64_t WINDOW_MIN_REBUILD = 128;

// Rebuilds after as many evictions as the window holds and another
// WINDOW_MIN_REBUILD updates, or sooner when the points have moved far
// from the reference (but not before half as many updates, and within
// WINDOW_MIN_REBUILD updates of the last rebuild only when very far, so
// that points that keep moving, such as time stamps, do not make a small
// window rebuild every few points), or at once when an evicted point
// outweighed the rest. A rebuild costs one step per
// point held, so the cost per point stays constant; a point that
// outweighs 1e4 times everything left after it is rare, and only so many
// of them fit in the float range.
template <class P, class T>
void window_keep_sums(T *x)
{
    // The far test stays on every point: after a jump in the data, the
    // fits made while the window waited for a later test would be wrong.
    const uint64_t updates = x->SUM_UPDATES;
    const uint64_t held = (uint64_t)x->SIZE;
    const long double far =
        updates >= WINDOW_MIN_REBUILD ? SF_FAR : SF_VERY_FAR;
    if (x->SUMS_STALE || updates >= 2 * held + WINDOW_MIN_REBUILD
        || (2 * updates >= held && ref_far(x, (long double)held, far)))
        window_rebuild<P>(x);
}

// The x-range of the points held: the fronts of the wedges.
template <class T>
void window_range(T *x)
{
    if (!x->head)
        return;
    x->MIN_X = x->min_wedge->xval;
    x->MAX_X = x->max_wedge->xval;
}

// Sends the x-range once the window holds enough points. False when a
// feedback connection changed the window meanwhile.
template <class P, class T>
bool window_report(T *x, uint32_t gen)
{
    if (x->SIZE < P::minimum)
        return true;
    return sf_report_range(x, gen);
}

// Takes one point in: sends the new count, links the point, adds it to the
// sums, drops the oldest point if the window was full and reports the
// x-range. Returns true, with the report's generation in *gen, when the
// caller should go on to the fit.
template <class P, class T>
bool window_intake(T *x, t_float fx, t_float fy, uint32_t *gen)
{
    // Allocate first, so that a point that cannot be stored sends nothing.
    node *n = (node *)sf_node_malloc(sizeof(node));
    if (!n) {
        pd_error(x, "%s: out of memory - point dropped", P::name);
        return false;
    }
    const long double X = fx, Y = fy;
    n->xval = X;
    n->yval = Y;
    n->next = nullptr;

    outlet_float(x->out_size, x->SIZE < x->BUFF_SIZE ? x->SIZE + 1 : x->SIZE);

    // The count goes out before the point is stored, so a message that came
    // back through a feedback connection may have changed the window since:
    // everything below reads the window as it is now, and changes it in one
    // step with nothing sent in between.
    x->xval = X;
    x->yval = Y;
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
    P::take(x);
    if (x->SIZE >= x->BUFF_SIZE) {
        // Full: the oldest point leaves as this one comes in, and each sum
        // takes both in one visit.
        const node *oldest = x->head;
        P::replace(x, oldest->xval, oldest->yval);
        window_unlink_oldest(x);
        x->SUM_UPDATES += 2;
    } else {
        P::add(x);
        x->SUM_UPDATES += 1;
        x->SIZE += 1;
    }
    window_keep_sums<P>(x);
    window_range(x);

    *gen = ++x->CHANGES;
    return window_report<P>(x, *gen);
}

// The list method of a windowed owner.
template <class P, class T>
void window_list(T *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, P::name, argc, argv, &fx, &fy))
        return;
    uint32_t gen;
    if (!window_intake<P>(x, fx, fy, &gen))
        return;
    if (x->SIZE >= P::minimum)
        sf_fit_or_constant<P>(x, gen);
}

// The "size" method: sets the capacity and drops the surplus oldest points,
// then reports the new x-range. No count and no refit until the next point.
template <class P, class T>
void window_resize(T *x, t_float n)
{
    const t_float capacity =
        sf_capacity(x, P::name, P::minimum, P::minimum_line, n);
    x->BUFF_SIZE = capacity;
    if (!(x->SIZE > capacity))
        return;
    while (x->SIZE > capacity) {
        window_drop_oldest<P>(x);
        x->SIZE -= 1;
    }
    window_keep_sums<P>(x);
    window_range(x);
    window_report<P>(x, ++x->CHANGES);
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

// The clear of a windowed owner: empties it, keeping capacity and mode.
template <class P, class T>
void window_clear(T *x)
{
    const bool had_points = x->SIZE > 0;
    P::reset(x);
    x->SIZE = 0;
    x->SUM_UPDATES = 0;
    x->SUMS_STALE = 0;
    window_release(x);
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

// The window's part of creation, once the owner made its outlets: the
// capacity from the first argument, transposed output with a second one,
// the right inlet that turns a float into "size", and an empty window.
template <class P, class T>
void window_create(T *x, int argc, const t_atom *argv)
{
    x->transpose = argc >= 2 ? 1 : 0;
    x->BUFF_SIZE = sf_capacity(x, P::name, P::minimum, P::minimum_line,
                               argc >= 1 ? atom_getfloat(argv) : 0);
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    x->head = x->tail = nullptr;
    window_clear<P>(x);
}

} // namespace
