// The linear least-squares engine of slopewin and slopeacc, in namespace
// linefit: the sums of a set of points as a value (sums), and the solve of
// y = a + b*x from them.
//
// The line is solved in u and v, the point's differences from the sums'
// reference (reference.h). Sums are only ever added to: a point, or
// another set of sums (about its own reference, re-expressed about this
// one's), so nothing a window lets go of leaves its rounding behind.
#pragma once

#include <cmath>

#include "fitmath.h"
#include "reference.h"

namespace {
namespace linefit {

// The sums of n points about the reference (rx, ry): of u, u^2, v, v^2 and
// u*v.
// n is the number of points, or with weighted points (sums_add_weighted,
// sums_scale) their total weight, and each sum is of the weighted terms.
// All zero is the empty set.
struct sums {
    sf_real n;
    sf_real u, u2;
    sf_real v, v2, uv;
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
    s.n += 1;
    s.u += U;
    s.u2 += U * U;
    s.v += V;
    s.v2 += V * V;
    s.uv += U * V;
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
    const sf_real wU = w * U, wV = w * V;
    s.n += w;
    s.u += wU;
    s.u2 += wU * U;
    s.v += wV;
    s.v2 += wV * V;
    s.uv += wU * V;
}

// Multiplies the weight of every point in s by f; the sums of y once they
// are too small to hold anything (SF_TINY_SQUARES) become 0.
inline void sums_scale(sums &s, sf_real f)
{
    s.n *= f;
    s.u *= f;
    s.u2 *= f;
    s.v *= f;
    s.v2 *= f;
    s.uv *= f;
    if (s.v2 < SF_TINY_SQUARES)
        s.v = s.v2 = s.uv = 0;
}

// The same sums about the reference (rx, ry).
inline void sums_shift(sums &s, t_float rx, t_float ry)
{
    const sf_real dx = (sf_real)rx - s.rx, dy = (sf_real)ry - s.ry;
    const sf_real n = s.n, S1 = s.u, Sv = s.v;
    s.u2 = s.u2 - 2 * dx * S1 + n * dx * dx;
    s.u = S1 - n * dx;
    s.uv = (s.uv - dx * Sv) - dy * s.u;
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
    s.v += t.v;
    s.v2 += t.v2;
    s.uv += t.uv;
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

// The fit in the frame of the sums: v = a0 + b*u with u = x - rx and
// v = y - ry, with what its standard errors and goodness need: the sums of
// u and v (their means are taken only where used, off the path of every
// point but for the transposed a), the centred sums and the residual sum of
// squares Q. Values come
// from this frame, near the data, not from a about x = 0.
struct solution {
    sf_real n, a0, b;
    sf_real su, sv;
    sf_real Sxx, Syy, Q;
    t_float rx, ry;
};

// The solve over `points` >= 2 points with a non-constant x (the owner
// checks); s.n is their total weight, which is their count when every
// weight is 1.
inline void solve_frame(const sums &s, solution *out, sf_real points)
{
    const sf_real n = s.n;
    const sf_real Sxy = s.uv - (s.u * s.v) / n;
    const sf_real Syy = s.v2 - (s.v * s.v) / n;
    const sf_real Sxx = s.u2 - (s.u * s.u) / n;
    const sf_real b = Sxy / Sxx;
    out->a0 = s.v / n - (s.u * b) / n;
    // A line through two points fits them exactly.
    out->Q = points == 2 ? 0 : Syy - (Sxy * Sxy) / Sxx;
    out->n = n;
    out->b = b;
    out->su = s.u;
    out->sv = s.v;
    out->Sxx = Sxx;
    out->Syy = Syy;
    out->rx = s.rx;
    out->ry = s.ry;
}

// The same for points of weight 1.
inline void solve_frame(const sums &s, solution *out)
{
    solve_frame(s, out, s.n);
}

// A fit as it is sent: a and b about x = 0 (a as the mean of y when
// transposed), and the root-mean-square residual.
struct fit {
    sf_real a, b, rms;
};

inline fit sent_form(const solution &f, bool transposed)
{
    // A Q rounded below zero gives a NaN root, sent as 0.
    const sf_real rms = f.Q == 0 ? 0 : std::sqrt((double)(f.Q / f.n));
    // Transposed, a is the mean of y: the line at the mean of x.
    const sf_real a = transposed ? f.sv / f.n : f.a0 - f.b * f.rx;
    return {sf_unnan(a + f.ry), sf_unnan(f.b), sf_unnan(rms)};
}

// The solve over n >= 2 points with a non-constant x (the owner checks),
// as it is sent.
inline void solve(const sums &s, bool transposed, fit *out)
{
    solution f;
    solve_frame(s, &f);
    *out = sent_form(f, transposed);
}

// The fitted y and dy/dx at x = X.
struct value_at {
    sf_real y, slope;
};

inline value_at eval(const solution &f, sf_real X)
{
    const sf_real u = X - f.rx;
    return {sf_unnan(f.ry + (f.a0 + f.b * u)), sf_unnan(f.b)};
}

// How good the fit is: the coefficient of determination (1 when y is
// constant, which the fit meets exactly) and the standard errors of a and b
// as sent, from the residual variance Q / (n - 2); both 0 when two points
// leave no degree of freedom. Weighted points count as Kish's effective
// count n_eff = W^2 / sum w^2 (n when every weight is 1), as in quadfit:
// Q / (n_eff - 2) for Q / (n - 2), both 0 when n_eff <= 2.
struct goodness {
    sf_real r2, se_a, se_b;
};

inline goodness stats(const solution &f, bool transposed, sf_real n_eff)
{
    goodness g{};
    const sf_real Q = f.Q > 0 ? f.Q : 0;
    g.r2 = f.Syy > 0 ? sf_unnan(1 - Q / f.Syy) : 1;
    if (!(n_eff > 2))
        return g;
    const sf_real s2 = Q / (n_eff - 2);
    const sf_real Vb = s2 / f.Sxx;
    // a is about x = 0, or transposed at the mean of x.
    const sf_real g1 = transposed ? 0 : -(sf_real)f.rx - f.su / f.n;
    const sf_real Va = s2 / f.n + g1 * g1 * Vb;
    auto root = [](sf_real v) { return v > 0 ? (sf_real)std::sqrt((double)v) : 0; };
    g.se_a = sf_unnan(root(Va));
    g.se_b = sf_unnan(root(Vb));
    return g;
}

inline goodness stats(const solution &f, bool transposed)
{
    return stats(f, transposed, f.n);
}

} // namespace linefit
} // namespace
