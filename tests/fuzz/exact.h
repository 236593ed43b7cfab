// Exact least-squares fits of 32-bit float points, for the reference model.
//
// Every float32 value is an integer multiple of 2^-149, so with
// X = x * 2^149 and Y = y * 2^149 each point is a pair of integers below
// 2^277 and the sums of X^k Y^j (k + j <= 4) are integers below 2^1108 per
// point. ExactSums keeps them in fixed-width two's-complement accumulators,
// so adding and removing a point is exact and costs a few words each
// whatever the points are. The fits are solved from those integers by
// Cramer's rule in wide integers, also exactly: every coefficient, the
// residual sum of squares and the transposed coefficients are ratios of
// two exact integers, rounded to long double only at the end (relative
// error 2^-63, far below any tolerance the objects are held to).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace exact {

using u64 = uint64_t;
using u128 = unsigned __int128;

// The unit of the integer scale: x = X * 2^-UNIT.
constexpr int UNIT = 149;

// A float32 as m * 2^shift * 2^-UNIT with m < 2^24, shift in [0, 253].
struct Split {
    u64 m;
    int shift;
    bool neg;
};
inline Split split(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const int e = (int)((bits >> 23) & 0xff);
    const u64 frac = bits & 0x7fffff;
    Split s;
    s.neg = (bits >> 31) != 0;
    s.m = e ? (frac | 0x800000) : frac;
    s.shift = e ? e - 1 : 0;
    return s;
}

// A fixed-width two's-complement integer: wide enough for the sum of up to
// 2^40 terms of magnitude below 2^1108.
struct Acc {
    static constexpr int W = 18;
    u64 d[W];

    void clear() { std::memset(d, 0, sizeof d); }
    // Adds (or subtracts) v * 2^shift, v < 2^96.
    void add(u128 v, int shift, bool negative)
    {
        int i = shift / 64;
        const int b = shift % 64;
        u64 w[3];
        w[0] = (u64)(v << b);
        w[1] = b ? (u64)(v >> (64 - b)) : (u64)(v >> 64);
        w[2] = b ? (u64)((v >> 64) >> (64 - b)) : 0;
        if (!negative) {
            u64 carry = 0;
            for (int k = 0; k < 3 && i < W; k++, i++) {
                const u128 s = (u128)d[i] + w[k] + carry;
                d[i] = (u64)s;
                carry = (u64)(s >> 64);
            }
            for (; carry && i < W; i++)
                carry = ++d[i] == 0;
        } else {
            u64 borrow = 0;
            for (int k = 0; k < 3 && i < W; k++, i++) {
                const u128 s = (u128)d[i] - w[k] - borrow;
                d[i] = (u64)s;
                borrow = (u64)(s >> 64) ? 1 : 0;
            }
            for (; borrow && i < W; i++)
                borrow = d[i]-- == 0;
        }
    }
    bool negative() const { return (d[W - 1] >> 63) != 0; }
};

// A sign-magnitude integer of up to L words, for the solve.
struct Big {
    static constexpr int L = 64;
    bool neg = false;
    int n = 0; // words in use; the top one is nonzero
    u64 d[L];

    bool zero() const { return n == 0; }
    void trim()
    {
        while (n > 0 && d[n - 1] == 0)
            n--;
        if (n == 0)
            neg = false;
    }
    static Big of(u64 v)
    {
        Big r;
        r.d[0] = v;
        r.n = 1;
        r.trim();
        return r;
    }
    static Big of(const Acc &a)
    {
        Big r;
        r.neg = a.negative();
        u64 borrow = r.neg ? 1 : 0; // magnitude of a negative value: ~a + 1
        for (int i = 0; i < Acc::W; i++) {
            u64 w = r.neg ? ~a.d[i] : a.d[i];
            if (borrow) {
                w += 1;
                borrow = w == 0;
            }
            r.d[i] = w;
        }
        r.n = Acc::W;
        r.trim();
        return r;
    }
    // The float32 value f on the integer scale.
    static Big of(float f)
    {
        const Split s = split(f);
        Big r;
        const int i = s.shift / 64, b = s.shift % 64;
        for (int k = 0; k <= i + 1; k++)
            r.d[k] = 0;
        r.d[i] = s.m << b;
        r.d[i + 1] = b ? s.m >> (64 - b) : 0;
        r.n = i + 2;
        r.neg = s.neg;
        r.trim();
        return r;
    }
};

[[noreturn]] inline void overflow() { abort(); }

inline int cmp_mag(const Big &a, const Big &b)
{
    if (a.n != b.n)
        return a.n < b.n ? -1 : 1;
    for (int i = a.n - 1; i >= 0; i--)
        if (a.d[i] != b.d[i])
            return a.d[i] < b.d[i] ? -1 : 1;
    return 0;
}

// |a| + |b| and |a| - |b| (|a| >= |b|), into r.
inline void add_mag(const Big &a, const Big &b, Big &r)
{
    const Big &l = a.n >= b.n ? a : b, &s = a.n >= b.n ? b : a;
    u64 carry = 0;
    int i = 0;
    for (; i < s.n; i++) {
        const u128 t = (u128)l.d[i] + s.d[i] + carry;
        r.d[i] = (u64)t;
        carry = (u64)(t >> 64);
    }
    for (; i < l.n; i++) {
        const u128 t = (u128)l.d[i] + carry;
        r.d[i] = (u64)t;
        carry = (u64)(t >> 64);
    }
    r.n = l.n;
    if (carry) {
        if (r.n >= Big::L)
            overflow();
        r.d[r.n++] = carry;
    }
}
inline void sub_mag(const Big &a, const Big &b, Big &r)
{
    u64 borrow = 0;
    int i = 0;
    for (; i < b.n; i++) {
        const u128 t = (u128)a.d[i] - b.d[i] - borrow;
        r.d[i] = (u64)t;
        borrow = (u64)(t >> 64) ? 1 : 0;
    }
    for (; i < a.n; i++) {
        const u128 t = (u128)a.d[i] - borrow;
        r.d[i] = (u64)t;
        borrow = (u64)(t >> 64) ? 1 : 0;
    }
    r.n = a.n;
}

inline Big add(const Big &a, const Big &b)
{
    Big r;
    if (a.neg == b.neg) {
        add_mag(a, b, r);
        r.neg = a.neg;
    } else if (cmp_mag(a, b) >= 0) {
        sub_mag(a, b, r);
        r.neg = a.neg;
    } else {
        sub_mag(b, a, r);
        r.neg = b.neg;
    }
    r.trim();
    return r;
}
inline Big neg(Big a)
{
    if (!a.zero())
        a.neg = !a.neg;
    return a;
}
inline Big sub(const Big &a, const Big &b) { return add(a, neg(b)); }

inline Big mul(const Big &a, const Big &b)
{
    Big r;
    if (a.zero() || b.zero())
        return r;
    if (a.n + b.n > Big::L)
        overflow();
    r.n = a.n + b.n;
    for (int i = 0; i < r.n; i++)
        r.d[i] = 0;
    for (int i = 0; i < a.n; i++) {
        u64 carry = 0;
        for (int j = 0; j < b.n; j++) {
            const u128 t = (u128)a.d[i] * b.d[j] + r.d[i + j] + carry;
            r.d[i + j] = (u64)t;
            carry = (u64)(t >> 64);
        }
        r.d[i + b.n] = carry;
    }
    r.neg = a.neg != b.neg;
    r.trim();
    return r;
}
inline Big mul(const Big &a, u64 k) { return mul(a, Big::of(k)); }

// a as m * 2^e with m holding its top 64 bits (truncated), for a ratio.
inline long double to_ld(const Big &a, long *e)
{
    if (a.zero()) {
        *e = 0;
        return 0;
    }
    const u64 top = a.d[a.n - 1];
    const int lz = __builtin_clzll(top);
    u64 hi = top << lz;
    if (lz && a.n >= 2)
        hi |= a.d[a.n - 2] >> (64 - lz);
    // The bits below the 64 kept decide nothing at the precision asked.
    *e = (long)(a.n - 1) * 64 - lz;
    const long double v = (long double)hi;
    return a.neg ? -v : v;
}

// Rounds n / d * 2^-scale to the nearest long double (within 2^-62 of it).
inline long double ratio(const Big &n, const Big &d, long scale)
{
    if (n.zero())
        return 0;
    long en, ed;
    const long double mn = to_ld(n, &en), md = to_ld(d, &ed);
    return std::ldexp(mn / md, (int)(en - ed - scale));
}
inline long double value(const Big &n, long scale)
{
    long e;
    const long double m = to_ld(n, &e);
    return std::ldexp(m, (int)(e - scale));
}

// The sums over a set of points, each exact: the count and X^k Y^j for
// (k, j) in X, X^2, X^3, X^4, Y, XY, X^2Y, Y^2.
struct Sums {
    enum { X1, X2, X3, X4, Y1, XY, X2Y, Y2, COUNT };
    uint64_t n = 0;
    Acc s[COUNT];

    Sums() { clear(); }
    void clear()
    {
        n = 0;
        for (Acc &a : s)
            a.clear();
    }
    void add(float x, float y, bool remove)
    {
        const Split a = split(x), b = split(y);
        const u128 x1 = a.m, x2 = x1 * a.m, x3 = x2 * a.m, x4 = x3 * a.m;
        const u128 y1 = b.m, y2 = y1 * b.m;
        const int sx = a.shift, sy = b.shift;
        const bool nx = a.neg, ny = b.neg;
        n += remove ? (uint64_t)-1 : 1;
        // A zero adds nothing; its sign must not make the term negative.
        auto put = [&](int i, u128 v, int shift, bool negative) {
            if (v)
                s[i].add(v, shift, negative != remove);
        };
        put(X1, x1, sx, nx);
        put(X2, x2, 2 * sx, false);
        put(X3, x3, 3 * sx, nx);
        put(X4, x4, 4 * sx, false);
        put(Y1, y1, sy, ny);
        put(XY, x1 * y1, sx + sy, nx != ny);
        put(X2Y, x2 * y1, 2 * sx + sy, ny);
        put(Y2, y2, 2 * sy, false);
    }
    Big get(int i) const { return Big::of(s[i]); }
};

// An exact fit, rounded at the end: coefficients about x = 0 (raw) and as
// sent (transposed where asked), the residual sum of squares, and the sums
// of (x/X)^k over the points (k <= 4) for the conditioning.
struct Solution {
    bool ok = false;
    long double a = 0, b = 0, c = 0;     // as sent
    long double raw_a = 0, raw_b = 0;    // about x = 0
    long double rss = 0;
};

// The normal equations of the parabola in integer units, solved by
// cofactors: the coefficients are na / det (units of 2^UNIT), nb / det and
// nc / det (2^-UNIT); the inverse of the matrix of sums is the symmetric
// matrix of the cofactors cij over det.
struct QuadSystem {
    bool ok = false;
    Big det, na, nb, nc;
    Big c00, c01, c02, c11, c12, c22;
    Big t0, t1, t2, u;
};

inline QuadSystem quad_system(const Sums &S)
{
    QuadSystem q;
    const Big s0 = Big::of(S.n), s1 = S.get(Sums::X1), s2 = S.get(Sums::X2),
              s3 = S.get(Sums::X3), s4 = S.get(Sums::X4);
    q.t0 = S.get(Sums::Y1);
    q.t1 = S.get(Sums::XY);
    q.t2 = S.get(Sums::X2Y);
    q.u = S.get(Sums::Y2);
    q.c00 = sub(mul(s2, s4), mul(s3, s3));
    q.c01 = sub(mul(s2, s3), mul(s1, s4));
    q.c02 = sub(mul(s1, s3), mul(s2, s2));
    q.c11 = sub(mul(s0, s4), mul(s2, s2));
    q.c12 = sub(mul(s1, s2), mul(s0, s3));
    q.c22 = sub(mul(s0, s2), mul(s1, s1));
    q.det = add(add(mul(s0, q.c00), mul(s1, q.c01)), mul(s2, q.c02));
    if (q.det.zero() || q.det.neg)
        return q;
    q.na = add(add(mul(q.c00, q.t0), mul(q.c01, q.t1)), mul(q.c02, q.t2));
    q.nb = add(add(mul(q.c01, q.t0), mul(q.c11, q.t1)), mul(q.c12, q.t2));
    q.nc = add(add(mul(q.c02, q.t0), mul(q.c12, q.t1)), mul(q.c22, q.t2));
    q.ok = true;
    return q;
}

// The parabola y = a + b x + c x^2 by least squares, with the transposed
// a, b about mid = (lo + hi) / 2 when asked.
inline Solution solve_quad(const Sums &S, bool transpose, float lo, float hi)
{
    Solution r;
    const QuadSystem q = quad_system(S);
    if (!q.ok)
        return r;
    const Big &det = q.det, &na = q.na, &nb = q.nb, &nc = q.nc;
    // In integer units: Y = A + B X + C X^2 with A = a 2^U, B = b,
    // C = c 2^-U; rss D = U D - (NA T0 + NB T1 + NC T2), rss in units 2^2U.
    const Big rssd = sub(mul(q.u, det),
                         add(add(mul(na, q.t0), mul(nb, q.t1)), mul(nc, q.t2)));
    r.raw_a = ratio(na, det, UNIT);
    r.raw_b = ratio(nb, det, 0);
    r.c = ratio(nc, det, -UNIT);
    r.rss = rssd.neg ? 0 : ratio(rssd, det, 2 * UNIT);
    r.a = r.raw_a;
    r.b = r.raw_b;
    if (transpose) {
        // With M2 = 2 mid = lo + hi: 4 a' D = 4 NA + 2 NB M2 + NC M2^2 and
        // b' D = NB + NC M2.
        const Big m2 = add(Big::of(lo), Big::of(hi));
        const Big a4 = add(add(mul(na, 4), mul(mul(nb, m2), 2)), mul(mul(nc, m2), m2));
        r.a = ratio(a4, det, UNIT + 2);
        r.b = ratio(add(nb, mul(nc, m2)), det, 0);
    }
    r.ok = true;
    return r;
}

// The line y = a + b x by least squares; a is the mean of y when
// transposed.
inline Solution solve_line(const Sums &S, bool transpose)
{
    Solution r;
    const Big n = Big::of(S.n), sx = S.get(Sums::X1), sy = S.get(Sums::Y1);
    const Big sxx = S.get(Sums::X2), sxy = S.get(Sums::XY), syy = S.get(Sums::Y2);
    // n Sxx, n Sxy and n Syy about the means.
    const Big d = sub(mul(n, sxx), mul(sx, sx));
    const Big p = sub(mul(n, sxy), mul(sx, sy));
    const Big q = sub(mul(n, syy), mul(sy, sy));
    if (d.zero() || d.neg)
        return r;
    r.raw_b = ratio(p, d, 0);
    // a = (Sy D - P Sx) / (n D); rss = (Q D - P^2) / (n D).
    const Big nd = mul(d, S.n);
    r.raw_a = ratio(sub(mul(sy, d), mul(p, sx)), nd, UNIT);
    const Big rssn = sub(mul(q, d), mul(p, p));
    r.rss = rssn.neg ? 0 : ratio(rssn, nd, 2 * UNIT);
    r.a = transpose ? ratio(sy, n, UNIT) : r.raw_a;
    r.b = r.raw_b;
    r.ok = true;
    return r;
}

// The fit's value, slope and second derivative at x, each exact to the
// rounding of the last step; ok is false where there is no fit.
struct Value {
    bool ok = false;
    long double y = 0, slope = 0, curvature = 0;
};

inline Value eval_quad(const Sums &S, float at)
{
    Value v;
    const QuadSystem q = quad_system(S);
    if (!q.ok)
        return v;
    // y 2^U = (NA + NB X + NC X^2 2^-U... ) / D with X = x 2^U: every term
    // in units of 2^U over D; the slope NB + 2 NC X over D in units of 1.
    const Big X = Big::of(at);
    const Big ncx = mul(q.nc, X);
    v.y = ratio(add(add(q.na, mul(q.nb, X)), mul(ncx, X)), q.det, UNIT);
    v.slope = ratio(add(q.nb, mul(ncx, 2)), q.det, 0);
    v.curvature = ratio(mul(q.nc, 2), q.det, -UNIT);
    v.ok = true;
    return v;
}

inline Value eval_line(const Sums &S, float at)
{
    Value v;
    const Big n = Big::of(S.n), sx = S.get(Sums::X1), sy = S.get(Sums::Y1);
    const Big sxx = S.get(Sums::X2), sxy = S.get(Sums::XY);
    const Big d = sub(mul(n, sxx), mul(sx, sx));
    const Big p = sub(mul(n, sxy), mul(sx, sy));
    if (d.zero() || d.neg)
        return v;
    // y = (Sy D - P Sx + P n X) / (n D) in units of 2^U.
    const Big X = Big::of(at);
    v.y = ratio(add(sub(mul(sy, d), mul(p, sx)), mul(mul(p, X), S.n)), mul(d, S.n), UNIT);
    v.slope = ratio(p, d, 0);
    v.ok = true;
    return v;
}

// The turning point of the parabola: x = -b / 2c, y = a - b^2 / 4c; false
// where there is no fit or c is exactly 0.
inline bool vertex_quad(const Sums &S, long double *xv, long double *yv)
{
    const QuadSystem q = quad_system(S);
    if (!q.ok || q.nc.zero())
        return false;
    *xv = ratio(neg(q.nb), mul(q.nc, 2), UNIT);
    *yv = ratio(sub(mul(mul(q.na, q.nc), 4), mul(q.nb, q.nb)), mul(mul(q.nc, q.det), 4), UNIT);
    return true;
}

// What the standard errors are made of: the sum of squares of y about its
// mean, and the variances of a, b and c as sent per unit of the residual
// variance (the diagonal of the inverse of the matrix of sums, a and b
// about the middle of the x-range when transposed; for the transposed line
// a is the mean of y).
struct Spread {
    bool ok = false;
    long double syy = 0, va = 0, vb = 0, vc = 0;
};

inline Spread spread(const Sums &S, bool quad, bool transpose, float lo, float hi)
{
    Spread r;
    const Big n = Big::of(S.n), sy = S.get(Sums::Y1), syy = S.get(Sums::Y2);
    if (S.n == 0)
        return r;
    r.syy = ratio(sub(mul(n, syy), mul(sy, sy)), n, 2 * UNIT);
    if (quad) {
        const QuadSystem q = quad_system(S);
        if (!q.ok)
            return r;
        if (!transpose) {
            r.va = ratio(q.c00, q.det, 0);
            r.vb = ratio(q.c11, q.det, -2 * UNIT);
        } else {
            // a' = a + b m + c m^2 and b' = b + 2 c m with M2 = 2 m:
            // 16 var a' = 16 c00 + 16 M2 c01 + 8 M2^2 c02 + 4 M2^2 c11
            // + 4 M2^3 c12 + M2^4 c22 and var b' = c11 + 2 M2 c12 + M2^2 c22,
            // over D.
            const Big m2 = add(Big::of(lo), Big::of(hi));
            const Big m22 = mul(m2, m2), m23 = mul(m22, m2), m24 = mul(m23, m2);
            Big a16 = mul(q.c00, 16);
            a16 = add(a16, mul(mul(q.c01, m2), 16));
            a16 = add(a16, mul(mul(q.c02, m22), 8));
            a16 = add(a16, mul(mul(q.c11, m22), 4));
            a16 = add(a16, mul(mul(q.c12, m23), 4));
            a16 = add(a16, mul(q.c22, m24));
            r.va = ratio(a16, q.det, 4);
            const Big b1 = add(add(q.c11, mul(mul(q.c12, m2), 2)), mul(q.c22, m22));
            r.vb = ratio(b1, q.det, -2 * UNIT);
        }
        r.vc = ratio(q.c22, q.det, -4 * UNIT);
    } else {
        const Big sx = S.get(Sums::X1), sxx = S.get(Sums::X2);
        const Big d = sub(mul(n, sxx), mul(sx, sx));
        if (d.zero() || d.neg)
            return r;
        r.va = transpose ? 1.0L / (long double)S.n : ratio(sxx, d, 0);
        r.vb = ratio(n, d, -2 * UNIT);
    }
    r.ok = true;
    return r;
}

// The sum of x^k over the points as a long double (k <= 4).
inline long double power_sum(const Sums &S, int k)
{
    if (k == 0)
        return (long double)S.n;
    static const int index[] = {0, Sums::X1, Sums::X2, Sums::X3, Sums::X4};
    return value(S.get(index[k]), (long)k * UNIT);
}

} // namespace exact
