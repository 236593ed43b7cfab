// The owner side shared by quadacc and slopeacc: every point since the last
// clear goes into the sums, none is kept.
//
// The parameter struct P gives:
//   name, const_line   the class name and its constant-x line
//   threshold          the count from which the x-range and the fit are sent
//   add(x), take(x)    add the point register to the sums / see each point
//   follow(x)          after every eighth point: moves the sums' reference
//                      when the points have moved far from it (reference.h)
//   fit(x, gen)        the solve and its report
//   reset(x)           zeroes sums, results and x-range for a clear
// The owner record has SIZE (the count as the host sees it), NPOINTS (the
// exact count), MIN_X, MAX_X, transpose, xval/yval, CHANGES and the outlets
// out_size, out_min, out_max.
#pragma once

#include "streamfit.h"

namespace {

// The x-range after the point in the register was counted.
template <class T>
void cumulative_minmax(T *x)
{
    if (x->NPOINTS == 1)
        x->MIN_X = x->MAX_X = x->xval;
    else if (x->xval < x->MIN_X)
        x->MIN_X = x->xval;
    else if (x->xval > x->MAX_X)
        x->MAX_X = x->xval;
}

template <class P, class T>
void cumulative_list(T *x, t_symbol *, int argc, t_atom *argv)
{
    t_float fx, fy;
    if (!sf_read_point(x, P::name, argc, argv, &fx, &fy))
        return;

    // The whole change happens before anything is sent, so a message that
    // comes back through a feedback connection finds a consistent object.
    x->xval = fx;
    x->yval = fy;
    P::add(x);
    P::take(x);
    // A 32-bit float stops counting at 2^24 while the sums go on, so the
    // solve uses an exact count; the count outlet still sends a host float.
    x->NPOINTS += 1;
    x->SIZE = (t_float)x->NPOINTS;
    // The far test reads four sums; sums of points that keep coming in
    // move away from their reference only gradually, so every eighth point
    // is soon enough.
    if ((x->NPOINTS & 7) == 0)
        P::follow(x);
    cumulative_minmax(x);
    const uint32_t gen = ++x->CHANGES;

    if (!sf_send(x, x->out_size, x->SIZE, gen))
        return;
    if (x->NPOINTS < P::threshold)
        return;
    if (sf_report_range(x, gen))
        sf_fit_or_constant<P>(x, gen);
}

template <class P, class T>
void cumulative_clear(T *x);

// The owner side of creation, once the owner made its outlets: any
// argument at all switches to transposed output.
template <class P, class T>
void cumulative_create(T *x, int argc)
{
    x->transpose = argc > 0 ? 1 : 0;
    cumulative_clear<P>(x);
}

template <class P, class T>
void cumulative_clear(T *x)
{
    const bool had_points = x->NPOINTS > 0;
    P::reset(x);
    x->NPOINTS = 0;
    x->SIZE = 0;
    ++x->CHANGES;
    if (had_points)
        outlet_float(x->out_size, 0);
}

} // namespace
