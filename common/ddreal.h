// Double-double arithmetic: a value as the unevaluated sum hi + lo of two
// doubles, |lo| <= half an ulp of hi, about 106 bits of mantissa. The fits
// keep their sums in it where long double has no 64-bit mantissa (on ARM it
// is double, or a 128-bit type done in software), so that they are as exact
// as with x87's extended type there, at the cost of a few double operations
// each.
//
// The error-free steps (two_sum, two_prod) need every product and sum
// rounded on its own: the build turns off fused multiply-adds the compiler
// would form (-ffp-contract=off), and two_prod uses an explicit fused
// multiply-add only where the CPU has one (a split of Dekker otherwise).
#pragma once

#include <cmath>

namespace {

struct sf_dd {
    double hi, lo;

    constexpr sf_dd() : hi(0), lo(0) {}
    constexpr sf_dd(double h) : hi(h), lo(0) {}
    constexpr sf_dd(float h) : hi(h), lo(0) {}
    constexpr sf_dd(int h) : hi(h), lo(0) {}
    constexpr sf_dd(long double h) : hi((double)h), lo(0) {}
    constexpr sf_dd(double h, double l) : hi(h), lo(l) {}

    // With lo 0, hi itself: -0 stays -0, as in the other types.
    explicit operator double() const { return lo == 0 ? hi : hi + lo; }
    explicit operator float() const { return (float)(lo == 0 ? hi : hi + lo); }
};

// s + e == a + b exactly, s the rounded sum.
inline sf_dd sf_two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The same when |a| >= |b|. Adding a zero b leaves a as it is, so that a
// -0 (the sign of a zero result, as double or long double would give it)
// is not lost to adding an error term of 0.
inline sf_dd sf_quick_two_sum(double a, double b)
{
    if (b == 0)
        return {a, 0.0};
    const double s = a + b;
    return {s, b - (s - a)};
}

// p + e == a * b exactly, p the rounded product.
inline sf_dd sf_two_prod(double a, double b)
{
    const double p = a * b;
#if defined(__FP_FAST_FMA) || defined(__ARM_FEATURE_FMA)
    return {p, std::fma(a, b, -p)};
#else
    // Dekker: each factor split into halves of 26 bits, whose products
    // are exact.
    constexpr double split = 134217729.0; // 2^27 + 1
    const double ta = split * a, tb = split * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
#endif
}

// The error of a sum is within about 2^-104 of |a| + |b| (the low parts are
// added in one rounding): for the fits' sums, whose error is anyway bound
// by the sum of their terms' sizes, far below what x87's 64 bits give.
inline sf_dd operator+(sf_dd a, sf_dd b)
{
    sf_dd s = sf_two_sum(a.hi, b.hi);
    s.lo += a.lo + b.lo;
    return sf_quick_two_sum(s.hi, s.lo);
}

inline sf_dd operator-(sf_dd a) { return {-a.hi, -a.lo}; }
inline sf_dd operator-(sf_dd a, sf_dd b) { return a + (-b); }

inline sf_dd operator*(sf_dd a, sf_dd b)
{
    sf_dd p = sf_two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return sf_quick_two_sum(p.hi, p.lo);
}

inline sf_dd operator/(sf_dd a, sf_dd b)
{
    // Long division: two quotient digits, the second from the remainder,
    // about 104 bits.
    const double q1 = a.hi / b.hi;
    const sf_dd r = a - b * sf_dd(q1);
    return sf_quick_two_sum(q1, r.hi / b.hi);
}

inline sf_dd &operator+=(sf_dd &a, sf_dd b) { return a = a + b; }
inline sf_dd &operator-=(sf_dd &a, sf_dd b) { return a = a - b; }
inline sf_dd &operator*=(sf_dd &a, sf_dd b) { return a = a * b; }
inline sf_dd &operator/=(sf_dd &a, sf_dd b) { return a = a / b; }

// Comparisons as of the exact values: hi first, lo between equal his. A NaN
// in hi compares false, as a double NaN does.
inline bool operator==(sf_dd a, sf_dd b) { return a.hi == b.hi && a.lo == b.lo; }
inline bool operator!=(sf_dd a, sf_dd b) { return !(a == b); }
inline bool operator<(sf_dd a, sf_dd b)
{
    return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}
inline bool operator>(sf_dd a, sf_dd b) { return b < a; }
inline bool operator<=(sf_dd a, sf_dd b)
{
    return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo);
}
inline bool operator>=(sf_dd a, sf_dd b) { return b <= a; }

} // namespace
