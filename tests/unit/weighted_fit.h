// The least-squares fit of weighted points, computed apart from the
// engines: the reference the unit tests and the half-life benchmark
// compare the objects with. No test framework, so that a benchmark can
// take it too.
#pragma once

#include <algorithm>
#include <vector>

// A point and its weight.
struct WPoint {
    long double x, y, w;
};

// The fit (weight 1 for a plain one): two passes about the weighted mean m
// of x, in long double, y = A + B (x - m) + C ((x - m)^2 - mz); W and W2 are
// the sums of the weights and of their squares, lo and hi the x-range.
struct WFit {
    long double A, B, C, m, mz, lo, hi, sse, syy, W, W2;
    long double Vb, Vc, Cbc; // covariance of B and C, per unit of s^2
};

inline WFit weighted_fit(const std::vector<WPoint> &pts, bool quad)
{
    WFit f{};
    long double sx = 0, sy = 0;
    f.lo = f.hi = pts.front().x;
    for (const WPoint &p : pts) {
        f.lo = std::min(f.lo, p.x);
        f.hi = std::max(f.hi, p.x);
        f.W += p.w;
        f.W2 += p.w * p.w;
        sx += p.w * p.x;
        sy += p.w * p.y;
    }
    f.m = sx / f.W;
    const long double my = sy / f.W;
    for (const WPoint &p : pts)
        f.mz += p.w * (p.x - f.m) * (p.x - f.m);
    f.mz /= f.W;
    long double Sxx = 0, Sxz = 0, Szz = 0, Sxy = 0, Szy = 0;
    for (const WPoint &p : pts) {
        const long double u = p.x - f.m, z = u * u - f.mz, v = p.y - my;
        Sxx += p.w * u * u;
        Sxz += p.w * u * z;
        Szz += p.w * z * z;
        Sxy += p.w * u * v;
        Szy += p.w * z * v;
        f.syy += p.w * v * v;
    }
    if (quad) {
        const long double det = Sxx * Szz - Sxz * Sxz;
        f.B = (Sxy * Szz - Szy * Sxz) / det;
        f.C = (Szy * Sxx - Sxy * Sxz) / det;
        f.Vb = Szz / det;
        f.Vc = Sxx / det;
        f.Cbc = -Sxz / det;
    } else {
        f.B = Sxy / Sxx;
        f.Vb = 1 / Sxx;
    }
    f.A = my;
    for (const WPoint &p : pts) {
        const long double u = p.x - f.m;
        const long double r = p.y - (f.A + f.B * u + f.C * (u * u - f.mz));
        f.sse += p.w * r * r;
    }
    return f;
}

// The fit's value and slope at x.
inline long double value(const WFit &f, long double x)
{
    const long double u = x - f.m;
    return f.A + f.B * u + f.C * (u * u - f.mz);
}

inline long double slope(const WFit &f, long double x) { return f.B + 2 * f.C * (x - f.m); }
