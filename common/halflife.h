// The half-life of quadacc and slopeacc: with "halflife T" each point's
// weight halves for every T by which the largest x since the last clear
// (x_max) has moved past its own x, w_i = 2^(-(x_max - x_i) / T), and the
// fit is the weighted least-squares fit.
//
// The points are not kept, so the weights live in the sums: a point that
// raises x_max by d first scales every sum by 2^(-d / T), then comes in
// with weight 1; a point at or below x_max comes in with its own weight at
// once. Each factor comes from exp2 in double, within an ulp or so, and a
// point's weight is the product of the factors of the raises since it
// came: after k raises it is off by at most about k * 1.1e-16 of itself.
// A change of T cannot re-weight what is summed: the points keep the
// weight they have and decay at the new rate from then on (T = 0 leaves
// them as they are, and new points come in with weight 1).
//
// A point more than 40 half-lives behind x_max weighs less than 2^-40 of
// the newest (about 1e-12): it can then only fix what the heavier points
// leave open, and to less than a 32-bit float's precision. So a point that
// raises x_max by more than 40 T empties the sums first, and a point
// arriving more than 40 T below x_max is left out of them; both are still
// counted and widen the x-range.
#pragma once

#include <cmath>
#include <cstdint>

#include "fitmath.h"
#include "m_pd.h"

namespace {

constexpr double SF_FORGET_HALVINGS = 40;

// The setting and what the weights need beyond the engine's sums. All zero
// is off, after a clear.
struct sf_halflife {
    t_float T;         // the half-life in x units; 0 for off
    int32_t weighted;  // some weight in the sums since the clear is not 1
    sf_real w2;        // the sum of the squared weights, while weighted
    uint64_t held;     // points in the sums
    t_float first_x;   // x of the oldest point in the sums
    int32_t varied;    // a point in the sums has another x than first_x
    double raise;      // the halvings of the last raise of x_max (0: none)
    sf_real raise_f;   // and their factor, 2^-raise
};

// What became of a point.
enum sf_taken {
    SF_ADDED,     // added to the sums
    SF_RESTARTED, // the sums were emptied first: the point begins them anew
    SF_LEFT_OUT,  // too far behind x_max to weigh anything; not in the sums
};

// The clear: the setting stays.
inline void halflife_clear(sf_halflife &h)
{
    const t_float T = h.T;
    h = sf_halflife{};
    h.T = T;
}

// The sum of squared weights is the count while every weight is 1.
inline void halflife_weigh(sf_halflife &h, sf_real n)
{
    if (!h.weighted) {
        h.weighted = 1;
        h.w2 = n;
    }
}

// Takes the point (x, y) into the sums s of an engine (quadfit::sums or
// linefit::sums, through the sums_add, sums_add_weighted and sums_scale of
// its namespace), given how many points came before it since the clear and
// their largest x.
template <class Sums>
inline sf_taken halflife_take(sf_halflife &h, Sums &s, t_float x, t_float y,
                              uint64_t before, t_float x_max)
{
    sf_taken taken = SF_ADDED;
    if (before == 0) {
        sums_add(s, x, y);
        h.first_x = x;
    } else if (h.T == 0 || x == x_max) {
        sums_add(s, x, y);
        if (h.weighted)
            h.w2 += 1;
    } else {
        halflife_weigh(h, s.n);
        const double halvings = (double)sf_diff(x, x_max) / (double)h.T;
        if (halvings > SF_FORGET_HALVINGS) {
            s = Sums{};
            h.w2 = 0;
            h.held = 0;
            h.first_x = x;
            h.varied = 0;
            taken = SF_RESTARTED;
        } else if (halvings > 0) {
            // Points at a steady rate (a metro, Pd's logical time) raise
            // x_max by the same step again and again: its factor is
            // kept.
            if (halvings != h.raise) {
                h.raise = halvings;
                h.raise_f = std::exp2(-halvings);
            }
            const sf_real f = h.raise_f;
            // A point that will outweigh all the rest together takes the
            // reference first: its own terms, the largest, are then 0
            // rather than what the lighter points' terms are left over
            // from once the reference follows it.
            if (s.n * f < 1)
                sums_shift(s, x, y);
            sums_scale(s, f);
            h.w2 = h.w2 * (f * f);
        } else if (halvings < -SF_FORGET_HALVINGS) {
            return SF_LEFT_OUT;
        } else {
            const sf_real w = std::exp2(halvings);
            sums_add_weighted(s, x, y, w);
            h.w2 += w * w;
            h.held += 1;
            h.varied |= x != h.first_x;
            return SF_ADDED;
        }
        sums_add(s, x, y);
        h.w2 += 1;
    }
    h.held += 1;
    h.varied |= x != h.first_x;
    return taken;
}

// Kish's effective count of the points in s: (sum w)^2 / sum w^2, their
// count while every weight is 1.
inline sf_real halflife_n_eff(const sf_halflife &h, sf_real n)
{
    return h.weighted && h.w2 > 0 ? n * n / h.w2 : n;
}

} // namespace
