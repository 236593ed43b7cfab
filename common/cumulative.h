// The count and the x-range of quadacc and slopeacc, which keep no points:
// every point since the last clear is in the sums, and these are updated
// from the point register alone.
//
// The owner record has SIZE (the count as the host sees it), NPOINTS (the
// exact count), MIN_X, MAX_X and the point register xval/yval.
#pragma once

#include <cstdint>

#include "m_pd.h"

namespace {

// Counts the point in the register. A 32-bit float stops counting at 2^24
// while the sums go on, so the solve uses the exact count NPOINTS; the count
// outlet still sends the host float SIZE.
template <class T>
void cumulative_count(T *x)
{
    x->NPOINTS += 1;
    x->SIZE = (t_float)x->NPOINTS;
}

// True on the points after which the sums' reference is tested (and moved
// when the points have moved far from it). The far test reads four sums;
// sums of points that keep coming in move away from their reference only
// gradually, so every eighth point is soon enough.
template <class T>
bool cumulative_follow_due(const T *x)
{
    return (x->NPOINTS & 7) == 0;
}

// The x-range once the point in the register was counted.
template <class T>
void cumulative_range(T *x)
{
    if (x->NPOINTS == 1)
        x->MIN_X = x->MAX_X = x->xval;
    else if (x->xval < x->MIN_X)
        x->MIN_X = x->xval;
    else if (x->xval > x->MAX_X)
        x->MAX_X = x->xval;
}

} // namespace
