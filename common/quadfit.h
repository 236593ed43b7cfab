// The quadratic least-squares engine of quadwin and quadacc, in namespace
// quadfit: the sums of a set of points as a value (sums), and the solve of
// y = a + b*x + c*x^2 from them.
//
// The parabola is solved as the regression of y on u and z = u^2, with u
// and v the point's differences from the sums' reference (reference.h), in
// closed form from centred sums. Sums are only ever added to: a point, or
// another set of sums (about its own reference, re-expressed about this
// one's), so nothing a window lets go of leaves its rounding behind.
#pragma once

#include <cmath>
#include <cstdint>

#include "fitmath.h"
#include "reference.h"

namespace {
namespace quadfit {

// The sums of n points about the reference (rx, ry): of u, u^2, u^3, u^4,
// v, v^2, u*v and u^2*v.
// n is the number of points, or with weighted points (sums_add_weighted,
// sums_scale) their total weight, and each sum is of the weighted terms.
// All zero is the empty set.
struct sums {
    sf_real n;
    sf_real u, u2, u3, u4;
    sf_real v, v2, uv, u2v;
    t_float rx, ry;
    int32_t anchored; // empty sums whose reference is set (sums_anchor)
};

// Makes s empty sums about the reference (rx, ry), to be added to sums
// about it without re-expressing either.
inline void sums_anchor(sums &s, t_float rx, t_float ry)
{
    s = sums{};
    s.rx = rx;
    s.ry = ry;
    s.anchored = 1;
}

// Adds the point (x, y); the first point of empty sums is their reference,
// unless they were anchored.
inline void sums_add(sums &s, t_float x, t_float y)
{
    if (s.n == 0 && !s.anchored) {
        s.rx = x;
        s.ry = y;
    }
    const sf_real U = sf_diff(x, s.rx), V = sf_diff(y, s.ry);
    const sf_real U2 = U * U;
    s.n += 1;
    s.u += U;
    s.u2 += U2;
    s.u3 += U2 * U;
    s.u4 += U2 * U2;
    s.v += V;
    s.v2 += V * V;
    s.uv += U * V;
    s.u2v += U2 * V;
}

// Adds the point (x, y) with weight w: each of its terms times w, and w to
// n, which is then the points' total weight rather than their count.
inline void sums_add_weighted(sums &s, t_float x, t_float y, sf_real w)
{
    if (s.n == 0 && !s.anchored) {
        s.rx = x;
        s.ry = y;
    }
    const sf_real U = sf_diff(x, s.rx), V = sf_diff(y, s.ry);
    const sf_real wU = w * U, wU2 = wU * U, wV = w * V;
    s.n += w;
    s.u += wU;
    s.u2 += wU2;
    s.u3 += wU2 * U;
    s.u4 += wU2 * (U * U);
    s.v += wV;
    s.v2 += wV * V;
    s.uv += wU * V;
    s.u2v += wU2 * V;
}

// Multiplies the weight of every point in s by f; the sums of y once they
// are too small to hold anything (SF_TINY_SQUARES) become 0.
inline void sums_scale(sums &s, sf_real f)
{
    s.n *= f;
    s.u *= f;
    s.u2 *= f;
    s.u3 *= f;
    s.u4 *= f;
    s.v *= f;
    s.v2 *= f;
    s.uv *= f;
    s.u2v *= f;
    if (s.v2 < SF_TINY_SQUARES)
        s.v = s.v2 = s.uv = s.u2v = 0;
}

// The same sums about the reference (rx, ry): the binomial expansion of
// the powers of u - dx and v - dy.
inline void sums_shift(sums &s, t_float rx, t_float ry)
{
    const sf_real dx = (sf_real)rx - s.rx, dy = (sf_real)ry - s.ry;
    const sf_real n = s.n, dx2 = dx * dx;
    const sf_real S1 = s.u, S2 = s.u2, S3 = s.u3, Sv = s.v, Suv = s.uv;
    s.u4 = s.u4 - 4 * dx * S3 + 6 * dx2 * S2 - 4 * dx2 * dx * S1
           + n * dx2 * dx2;
    s.u3 = S3 - 3 * dx * S2 + 3 * dx2 * S1 - n * dx2 * dx;
    s.u2 = S2 - 2 * dx * S1 + n * dx2;
    s.u = S1 - n * dx;
    s.uv = (Suv - dx * Sv) - dy * s.u;
    s.u2v = (s.u2v - 2 * dx * Suv + dx2 * Sv) - dy * s.u2;
    s.v2 = s.v2 - 2 * dy * Sv + n * dy * dy;
    s.v = Sv - n * dy;
    s.rx = rx;
    s.ry = ry;
}

// Moves the reference to the points' mean once they have moved far from it
// compared with their spread, in x or in y.
inline void sums_follow(sums &s)
{
    if (s.n > 0
        && (sf_far_from_ref(s.u, s.u2, s.n) || sf_far_from_ref(s.v, s.v2, s.n)))
        sums_shift(s, sf_ref_at_mean(s.rx, s.u, s.n),
                   sf_ref_at_mean(s.ry, s.v, s.n));
}

// Adds the fields of t, about the same reference, to s.
inline void sums_add_same(sums &s, const sums &t)
{
    s.n += t.n;
    s.u += t.u;
    s.u2 += t.u2;
    s.u3 += t.u3;
    s.u4 += t.u4;
    s.v += t.v;
    s.v2 += t.v2;
    s.uv += t.uv;
    s.u2v += t.u2v;
}

// Adds the points of b to s, about the reference of the larger of the two.
inline void sums_merge(sums &s, const sums &b)
{
    if (b.n == 0)
        return;
    if (s.n == 0) {
        s = b;
        return;
    }
    if (b.rx == s.rx && b.ry == s.ry) {
        sums_add_same(s, b);
        return;
    }
    sums t = b;
    if (t.n > s.n) {
        t = s;
        s = b;
    }
    sums_shift(t, s.rx, s.ry);
    sums_add_same(s, t);
}

// The fit in the frame of the sums: v = a0 + b*u + c*u^2 with u = x - rx
// and v = y - ry, with what its standard errors and goodness need: the
// sums of u and z = u^2 (their means are taken only by stats, off the path
// of every point), the centred sums and the residual sum of squares Q. Values and slopes come from this frame, near the data, not
// from the coefficients about x = 0, which 32-bit floats cannot carry for x
// far from 0.
struct solution {
    sf_real n, a0, b, c;
    sf_real su, sz;
    sf_real Sxx, Szx, Szz, Syy, Q;
    t_float rx, ry;
};

// The solve over `points` >= 3 points of at least three distinct x values
// (the owner checks); s.n is their total weight, which is their count
// when every weight is 1. False when the system is singular after all.
inline bool solve_frame(const sums &s, solution *out, sf_real points)
{
    const sf_real n = s.n;
    const sf_real Szy = s.u2v - (s.u2 * s.v) / n;
    const sf_real Szx = s.u3 - (s.u * s.u2) / n;
    const sf_real Sxy = s.uv - (s.u * s.v) / n;
    const sf_real Szz = s.u4 - (s.u2 * s.u2) / n;
    const sf_real Syy = s.v2 - (s.v * s.v) / n;
    const sf_real Sxx = s.u2 - (s.u * s.u) / n;
    sf_reread_fields();

    const sf_real det = Szx * Szx - Szz * Sxx;
    if (det == 0)
        return false;
    const sf_real c = (Sxy * Szx - Szy * Sxx) / det;
    const sf_real b = (Szx * Szy - Sxy * Szz) / det;
    out->a0 = (s.v - s.u * b - s.u2 * c) / n;
    sf_reread_fields();

    // Three points are fitted exactly; the residual form would only leave
    // its rounding.
    out->Q = points == 3 ? 0
                         : Syy - 2 * b * Sxy - 2 * c * Szy + b * b * Sxx
                               + 2 * b * c * Szx + c * c * Szz;
    out->n = n;
    out->b = b;
    out->c = c;
    out->su = s.u;
    out->sz = s.u2;
    out->Sxx = Sxx;
    out->Szx = Szx;
    out->Szz = Szz;
    out->Syy = Syy;
    out->rx = s.rx;
    out->ry = s.ry;
    return true;
}

// The same for points of weight 1.
inline bool solve_frame(const sums &s, solution *out)
{
    return solve_frame(s, out, s.n);
}

// The centre the sent coefficients are about, less the frame's reference:
// x = 0, or the middle of the x-range when transposed. With host-float x
// and reference both differences are exact.
inline sf_real centre_offset(const solution &f, bool transposed,
                             sf_real min_x, sf_real max_x)
{
    return transposed ? ((max_x - f.rx) + (min_x - f.rx)) * 0.5L
                      : -(sf_real)f.rx;
}

// A fit as it is sent: a, b, c about x = 0 (or about the middle of the
// x-range when transposed), and the root-mean-square residual.
struct fit {
    sf_real a, b, c, rms;
};

inline fit sent_form(const solution &f, bool transposed, sf_real min_x,
                     sf_real max_x)
{
    const sf_real d = centre_offset(f, transposed, min_x, max_x);
    // A Q rounded below zero gives a NaN root, sent as 0.
    const sf_real rms = f.Q == 0 ? 0 : std::sqrt((double)(f.Q / f.n));
    return {sf_unnan(f.ry + (f.a0 + f.b * d + f.c * d * d)),
            sf_unnan(f.b + 2 * f.c * d), sf_unnan(f.c), sf_unnan(rms)};
}

// The solve over n >= 3 points of at least three distinct x values (the
// owner checks), whose x-range is min_x to max_x, as it is sent. False
// when the system is singular after all, with nothing to send.
inline bool solve(const sums &s, bool transposed, sf_real min_x,
                  sf_real max_x, fit *out)
{
    solution f;
    if (!solve_frame(s, &f))
        return false;
    *out = sent_form(f, transposed, min_x, max_x);
    return true;
}

// The fitted y, dy/dx and d2y/dx2 at x = X.
struct value_at {
    sf_real y, slope, curvature;
};

inline value_at eval(const solution &f, sf_real X)
{
    const sf_real u = X - f.rx;
    return {sf_unnan(f.ry + (f.a0 + f.b * u + f.c * u * u)),
            sf_unnan(f.b + 2 * f.c * u), sf_unnan(2 * f.c)};
}

// The turning point (xv, yv); false when c is 0 and there is none.
inline bool vertex(const solution &f, sf_real *xv, sf_real *yv)
{
    if (f.c == 0)
        return false;
    const sf_real u = -f.b / (2 * f.c);
    *xv = sf_unnan(f.rx + u);
    *yv = sf_unnan(f.ry + (f.a0 + f.b * u + f.c * u * u));
    return true;
}

// How good the fit is: the coefficient of determination (1 when y is
// constant, which the fit meets exactly) and the standard errors of a, b
// and c as sent, from the residual variance Q / (n - 3); all 0 when three
// points leave no degree of freedom.
//
// Weighted points (f.n their total weight W) count as n_eff = W^2 / sum w^2
// points (Kish's effective count), n_eff = n when every weight is 1: the
// residual variance of one point is taken as Q / W * n_eff / (n_eff - 3)
// and the coefficients' covariance as that times (W / n_eff) times the
// inverse of the weighted centred sums, which comes to the unweighted
// formulas with Q / (n_eff - 3) for Q / (n - 3). All 0 when n_eff <= 3.
struct goodness {
    sf_real r2, se_a, se_b, se_c;
};

inline goodness stats(const solution &f, bool transposed, sf_real min_x,
                      sf_real max_x, sf_real n_eff)
{
    goodness g{};
    const sf_real Q = f.Q > 0 ? f.Q : 0;
    g.r2 = f.Syy > 0 ? sf_unnan(1 - Q / f.Syy) : 1;
    if (!(n_eff > 3))
        return g;
    const sf_real s2 = Q / (n_eff - 3);
    // The covariance of (b, c) about the means of u and z: s2 times the
    // inverse of their centred sums; the mean of v is apart from both.
    const sf_real D = f.Sxx * f.Szz - f.Szx * f.Szx;
    const sf_real Vb = s2 * f.Szz / D, Vc = s2 * f.Sxx / D;
    const sf_real Cbc = -s2 * f.Szx / D;
    const sf_real d = centre_offset(f, transposed, min_x, max_x);
    const sf_real g1 = d - f.su / f.n, g2 = d * d - f.sz / f.n;
    const sf_real Va = s2 / f.n + g1 * g1 * Vb + 2 * g1 * g2 * Cbc + g2 * g2 * Vc;
    const sf_real VB = Vb + 4 * d * Cbc + 4 * d * d * Vc;
    auto root = [](sf_real v) { return v > 0 ? (sf_real)std::sqrt((double)v) : 0; };
    g.se_a = sf_unnan(root(Va));
    g.se_b = sf_unnan(root(VB));
    g.se_c = sf_unnan(root(Vc));
    return g;
}

inline goodness stats(const solution &f, bool transposed, sf_real min_x,
                      sf_real max_x)
{
    return stats(f, transposed, min_x, max_x, f.n);
}

// A parabola is only determined by three distinct x values. With two, the
// determinant is zero in exact arithmetic, but rounding in the sums can make
// it merely tiny, and the solve would then send one of infinitely many
// equally good parabolas. So the objects decide from the points themselves.
//
// The points are numbered 1, 2, ... since the last clear (seq is the
// newest). For the newest point t the tracker keeps diff_seq, the newest
// earlier point whose x differs from x_t (its x in diff_x), and third_seq,
// the newest point whose x differs from both; 0 means none. The points from
// s to t then hold three distinct x values exactly when third_seq >= s.
// Updating both from the previous newest point takes constant time and no
// memory, and dropping old points changes neither, so the moving window can
// use it as it stands. All zero is a tracker after a clear.
struct distinct_x {
    uint64_t seq, diff_seq, third_seq;
    t_float last_x, diff_x; // host floats: stored exactly
};

inline void track_x(distinct_x &d, t_float x)
{
    const uint64_t seq = ++d.seq;
    if (seq == 1) {
        d.diff_seq = d.third_seq = 0;
    } else if (x != d.last_x) {
        d.third_seq = (d.diff_seq != 0 && d.diff_x != x) ? d.diff_seq
                                                         : d.third_seq;
        d.diff_seq = seq - 1;
        d.diff_x = d.last_x;
    }
    d.last_x = x;
}

// True when the points numbered from `oldest` to the newest hold at least
// three distinct x values.
inline bool three_x_since(const distinct_x &d, uint64_t oldest)
{
    return d.third_seq != 0 && d.third_seq >= oldest;
}

} // namespace quadfit
} // namespace
