// The reference point of the fit engines' sums.
//
// The engines sum powers of u = x - rx and v = y - ry rather than of x and
// y. Centred sums formed from raw power sums lose about as many digits as
// the data's distance from the reference exceeds their spread (to the
// fourth power for the parabola), so x values that sit far from 0, such as
// time stamps, would leave nothing of the fit. With a reference near the
// data nothing cancels; the solve works in u and v and the result is then
// expressed about x = 0 or about the middle of the x-range.
//
// The first point of a set of sums is its reference. Sums that keep
// growing move theirs to the data's mean once the data have moved far from
// it (the engines' follow), and two sets of sums are added about the
// reference of the larger one.
#pragma once

#include "fitmath.h"
#include "m_pd.h"

namespace {

// "Far" is a mean more than 4 standard deviations from the reference: there
// the sums have lost about 2 decimal digits of their 19 (the parabola's
// fourth powers about 5), which still leaves the fit exact to far better
// than a 32-bit float shows.
constexpr sf_real SF_FAR = 16; // the square of 4

// True when the mean of n values, whose differences from the reference sum
// to s1 and their squares to s2, lies more than 4 standard deviations from
// the reference. Formed without subtraction, so a variance lost to rounding
// reads as far: mean^2 > 16 (s2/n - mean^2).
inline bool sf_far_from_ref(sf_real s1, sf_real s2, sf_real n)
{
    return s1 * s1 * (1 + SF_FAR) > SF_FAR * n * s2;
}

// A new reference at the mean of the values, as a host float, so that the
// differences from it of incoming host floats stay exact.
inline t_float sf_ref_at_mean(t_float ref, sf_real s1, sf_real n)
{
    return (t_float)(ref + s1 / n);
}

// Points added to growing sums between two tests of their reference: the
// test reads four sums, and sums of points that keep coming in move away
// from their reference only gradually.
constexpr uint32_t SF_FOLLOW_EVERY = 8;

} // namespace
