// The count and the x-range of quadacc and slopeacc, which keep no points:
// every point since the last clear is in their sums, and these follow from
// each point as it comes.
#pragma once

#include <cstdint>

#include "m_pd.h"
#include "reference.h"

namespace {

// A 32-bit float stops counting at 2^24 while the sums go on, so the count
// is kept exactly; the count outlet still sends it as a host float. All
// zero is no points.
struct sf_cumulative {
    uint64_t count;
    t_float min_x, max_x;
};

// Counts the point whose x is given and widens the x-range to it; true on
// the points after which the sums' reference is to be tested.
inline bool cumulative_take(sf_cumulative &c, t_float x)
{
    c.count += 1;
    if (c.count == 1)
        c.min_x = c.max_x = x;
    else if (x < c.min_x)
        c.min_x = x;
    else if (x > c.max_x)
        c.max_x = x;
    return (c.count % SF_FOLLOW_EVERY) == 0;
}

} // namespace
