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
// u*v. All zero is the empty set.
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

// A fit as it is sent: a and b about x = 0 (a as the mean of y when
// transposed), and the root-mean-square residual.
struct fit {
    sf_real a, b, rms;
};

// The solve over n >= 2 points with a non-constant x (the owner checks).
inline void solve(const sums &s, bool transposed, fit *out)
{
    const sf_real n = s.n;
    const sf_real Sxy = s.uv - (s.u * s.v) / n;
    const sf_real Syy = s.v2 - (s.v * s.v) / n;
    const sf_real Sxx = s.u2 - (s.u * s.u) / n;
    const sf_real b = Sxy / Sxx;
    sf_real a = s.v / n - (s.u * b) / n;

    sf_real rms = 0; // a line through two points fits them exactly
    if (n != 2) {
        const sf_real q = (Syy - (Sxy * Sxy) / Sxx) / n;
        // A q rounded below zero gives a NaN root, sent as 0 below.
        rms = std::sqrt((double)q);
    }

    if (transposed)
        a = s.v / n; // the mean of y: the line at the mean of x
    else
        a -= b * s.rx;
    out->a = sf_unnan(a + s.ry);
    out->b = sf_unnan(b);
    out->rms = sf_unnan(rms);
}

} // namespace linefit
} // namespace
