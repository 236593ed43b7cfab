// The reference point of the fit engines' running sums.
//
// The engines sum powers of u = x - X_REF and v = y - Y_REF rather than of x
// and y. Centred sums formed from raw power sums lose about as many digits
// as the data's distance from the reference exceeds their spread (to the
// fourth power for the parabola), so x values that sit far from 0, such as
// time stamps, would leave nothing of the fit. With a reference near the
// data nothing cancels; the solve works in u and v and the result is then
// expressed about x = 0 or about the middle of the x-range.
//
// The first point after a clear is the first reference. When the data have
// moved far from it compared with their spread, the owner moves it: the
// windows rebuild their sums from the points they hold, the cumulative fits
// re-express their sums about the new reference.
#pragma once

#include "m_pd.h"

namespace {

// "Far" is a mean more than 4 standard deviations from the reference: there
// the sums have lost about 2 decimal digits of their 19 (the parabola's
// fourth powers about 5), which still leaves the fit exact to far better
// than a 32-bit float shows.
constexpr long double SF_FAR = 16; // the square of 4

// True when the mean of n values, whose differences from the reference sum
// to s1 and their squares to s2, lies more than 4 standard deviations from
// the reference. Formed without subtraction, so a variance lost to rounding
// reads as far: mean^2 > 16 (s2/n - mean^2).
inline bool sf_far_from_ref(long double s1, long double s2, long double n,
                            long double far = SF_FAR)
{
    return s1 * s1 * (1 + far) > far * n * s2;
}

// Very far: a mean more than 256 standard deviations from the reference.
// There the parabola's fourth powers have lost about 10 decimal digits,
// which still leaves them exact to about 1e-9.
constexpr long double SF_VERY_FAR = 65536; // the square of 256

// A new reference at the mean of the values, as a host float, so that the
// differences from it of incoming host floats stay exact.
inline long double sf_ref_at_mean(long double ref, long double s1,
                                  long double n)
{
    return (t_float)(ref + s1 / n);
}

// Subtracting a term leaves its rounding error in the sum. A term that
// outweighs what remains this many times over leaves an error that the
// remainder no longer dwarfs (at 1e4, 1e4 times the extended precision's
// 5e-20), so the sums are rebuilt: a point leaving a window far out from
// the points that stay, such as the last one from before a jump.
constexpr long double SF_OUTWEIGHS = 1e4;

// The pieces of the reference the two engines share. Their owners carry
// X_REF, Y_REF, HAS_REF and SUMS_STALE, and both engines name the sums of
// u = x - X_REF, u^2, v = y - Y_REF and v^2 Ex, Ex2, Ey and Ey2.

// Marks the sums for a rebuild when the terms just subtracted outweigh what
// remains of their sums (SF_OUTWEIGHS): lead, the term of the highest power
// of u, and its sum after the subtraction, and v^2 against Ey2.
template <class T>
inline void ref_check_outweighs(T *x, long double lead, long double lead_sum,
                                long double v2)
{
    if (lead > SF_OUTWEIGHS * lead_sum || v2 > SF_OUTWEIGHS * x->Ey2)
        x->SUMS_STALE = 1;
}

// The first point after a clear becomes the reference.
template <class T>
inline void ref_take_first(T *x)
{
    if (!x->HAS_REF) {
        x->X_REF = x->xval;
        x->Y_REF = x->yval;
        x->HAS_REF = 1;
    }
}

// True when the n points in the sums have moved far from the reference
// compared with their spread, in x or in y; `far` as in sf_far_from_ref.
template <class T>
inline bool ref_far(const T *x, long double n, long double far = SF_FAR)
{
    return sf_far_from_ref(x->Ex, x->Ex2, n, far)
           || sf_far_from_ref(x->Ey, x->Ey2, n, far);
}

// Sets a new reference; the caller re-expresses or rebuilds the sums.
template <class T>
inline void ref_move(T *x, long double rx, long double ry)
{
    x->X_REF = rx;
    x->Y_REF = ry;
    x->HAS_REF = 1;
}

// For sums that keep no points: once the n points have moved far from the
// reference, moves it to their mean and re-expresses the sums about it, by
// the binomial expansion of the powers of (u - dx) and (v - dy). This does
// the sums both engines have; shift_more(dx, dy, S1, S2, Sv) then does the
// engine's other sums, from their own old values, the old Ex, Ex2 and Ey
// passed in, and the new Ex and Ex2 in the record.
template <class T, class Shift>
inline void ref_follow(T *x, long double n, Shift shift_more)
{
    if (!ref_far(x, n))
        return;
    const long double rx = sf_ref_at_mean(x->X_REF, x->Ex, n);
    const long double ry = sf_ref_at_mean(x->Y_REF, x->Ey, n);
    const long double dx = rx - x->X_REF, dy = ry - x->Y_REF;
    const long double S1 = x->Ex, S2 = x->Ex2, Sv = x->Ey, Svv = x->Ey2;
    x->Ex2 = S2 - 2 * dx * S1 + n * dx * dx;
    x->Ex = S1 - n * dx;
    shift_more(dx, dy, S1, S2, Sv);
    x->Ey2 = Svv - 2 * dy * Sv + n * dy * dy;
    x->Ey = Sv - n * dy;
    ref_move(x, rx, ry);
}

template <class T>
inline void ref_reset(T *x)
{
    x->X_REF = x->Y_REF = 0;
    x->HAS_REF = 0;
}

} // namespace
