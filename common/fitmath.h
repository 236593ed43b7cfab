// The fit engines' arithmetic type, their NaN guard and a barrier that
// keeps the x87 register stack from spilling.
#pragma once

#include <cfloat>

#include "m_pd.h"

// Every sum, solve and residual of the fits is in this one type: x87's
// 80-bit extended format where long double is that (x86 on Linux and
// Windows), whose 64-bit mantissa holds the products of 32-bit floats
// exactly; elsewhere (ARM, where long double is double or a 128-bit type
// done in software) double-double, as exact and far faster than the
// software type. STREAMFIT_DD picks double-double anywhere, for the tests.
#if LDBL_MANT_DIG == 64 && !defined(STREAMFIT_DD)
#define SF_REAL_IS_EXTENDED 1
namespace {
using sf_real = long double;
} // namespace
#else
#define SF_REAL_IS_EXTENDED 0
#include "ddreal.h"
namespace {
using sf_real = sf_dd;
} // namespace
#endif

namespace {

// The difference of two host floats: in double-double exactly, by the
// error-free sum; in the extended type by a plain subtraction, exact while
// the difference needs no more than its 64-bit mantissa (32-bit floats
// within 2^40 of each other in magnitude), else rounded once. The sums take
// either; a comparison that must be exact uses sf_gap_exceeds.
inline sf_real sf_diff(t_float a, t_float b)
{
#if SF_REAL_IS_EXTENDED
    return (sf_real)a - b;
#else
    return sf_two_sum(a, -(double)b);
#endif
}

// Whether the exact difference a - b of two finite host floats exceeds t
// (a host float). The difference rounded to the native wide type decides
// wherever it is not t itself, since rounding keeps order with t; where it
// is t (b far smaller than a, or the other way: 1e30 - 5 rounds to 1e30),
// the sign of its rounding error, exact by the error-free sum, does.
inline bool sf_gap_exceeds(t_float a, t_float b, t_float t)
{
#if SF_REAL_IS_EXTENDED
    using wide = long double;
#else
    using wide = double;
#endif
    const wide A = a, B = -(wide)b, s = A + B, T = t;
    if (s != T)
        return s > T;
    const wide bb = s - A;
    return (A - (s - bb)) + (B - bb) > 0;
}

// A value that is neither <= 0 nor >= 0 is a NaN; the fits send 0 for it.
inline sf_real sf_unnan(sf_real v)
{
    return (v <= 0 || v >= 0) ? v : 0;
}

// Weighted sums scaled down again and again by factors (the half-life)
// shrink towards the subnormal range, slow on x86, where no new point adds
// to them: the sums of y when every new y is the reference's. A sum of
// squared y differences below this would take points weighing less than
// 2^-300 for a difference of a host float (its square at least 2^-298),
// so the engines drop such sums of y as empty first.
constexpr double SF_TINY_SQUARES = 0x1p-600;

// Makes the compiler read memory again after this point instead of keeping
// copies of values just stored. Eight 80-bit values fill the x87 register
// stack, so the copies would go to the stack: a second slow 80-bit store
// and load for a value memory already holds. The arithmetic is unchanged.
inline void sf_reread_fields()
{
#if defined(__GNUC__)
    __asm__ __volatile__("" ::: "memory");
#endif
}

} // namespace
