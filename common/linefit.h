// The linear least-squares engine of slopewin and slopeacc, in namespace
// linefit: the running sums of one set of points, their solve and report.
//
// y = a + b*x over the points the owner holds. The owner record carries the
// fields by name: the point register xval/yval, the raw sums Ey2 Ex2 Exy Ex
// Ey, the centred sums Syy Sxx Sxy, the results B_0 B_1 ERR, transpose, the
// outlets out_a, out_b, out_err and CHANGES, SUMS_STALE, and the reference
// X_REF, Y_REF, HAS_REF of the sums (reference.h): the raw sums are of the
// powers of x - X_REF and y - Y_REF.
// A window's rebuild spread over messages (pointwin.h) also uses fresh
// sums of the same names with NEW_ in front, and NEW_X_REF, NEW_Y_REF.
#pragma once

#include "fitmath.h"
#include "reference.h"
#include "send.h"

namespace {
namespace linefit {

// Adds the terms of a point (X, Y), taken about a reference, to one set of
// the five raw sums: E_add to the sums, fresh_add to the fresh ones, with
// the same products, so that subtracting the point later leaves nothing.
inline void add_terms(long double &Ey2, long double &Ex2, long double &Exy,
                      long double &Ex, long double &Ey, long double X,
                      long double Y)
{
    Ey2 += Y * Y;
    Ex2 += X * X;
    Exy += X * Y;
    Ex += X;
    Ey += Y;
}

template <class T>
void E_add(T *x)
{
    ref_take_first(x);
    add_terms(x->Ey2, x->Ex2, x->Exy, x->Ex, x->Ey, x->xval - x->X_REF,
              x->yval - x->Y_REF);
}

// Also sets SUMS_STALE when the point outweighs what remains (reference.h).
template <class T>
void E_subtract(T *x)
{
    const long double X = x->xval - x->X_REF, Y = x->yval - x->Y_REF;
    const long double x2 = X * X, y2 = Y * Y;
    x->Ey2 -= y2;
    x->Ex2 -= x2;
    x->Exy -= X * Y;
    x->Ex -= X;
    x->Ey -= Y;
    ref_check_outweighs(x, x2, x->Ex2, y2);
}

// E_add of the point register, then E_subtract of (ox, oy), as a full
// window does per point: each sum gets the same two roundings in the same
// order, but is read and stored once instead of twice. Leaves (ox, oy) in
// the register, as E_subtract found it. The sums have a reference here.
template <class T>
void E_replace(T *x, long double ox, long double oy)
{
    const long double X = x->xval - x->X_REF, Y = x->yval - x->Y_REF;
    const long double U = ox - x->X_REF, V = oy - x->Y_REF;
    const long double x2 = U * U, y2 = V * V;
    x->Ey2 = (x->Ey2 + Y * Y) - y2;
    x->Ex2 = (x->Ex2 + X * X) - x2;
    x->Exy = (x->Exy + X * Y) - U * V;
    x->Ex = (x->Ex + X) - U;
    x->Ey = (x->Ey + Y) - V;
    x->xval = ox;
    x->yval = oy;
    ref_check_outweighs(x, x2, x->Ex2, y2);
}

// The solve over n >= 2 points with a non-constant x (the owner checks).
// It solves in x - X_REF and y - Y_REF, then expresses a about x = 0 (or as
// the mean of y when transposed). Everything is stored before the first
// value is sent; `gen` is the owner's CHANGES when its report began (see
// sf_send).
template <class T>
void E_calc(T *x, long double n, uint32_t gen)
{
    x->Sxy = x->Exy - (x->Ex * x->Ey) / n;
    x->Syy = x->Ey2 - (x->Ey * x->Ey) / n;
    x->Sxx = x->Ex2 - (x->Ex * x->Ex) / n;
    x->B_1 = x->Sxy / x->Sxx;
    x->B_0 = x->Ey / n - (x->Ex * x->B_1) / n;

    if (n == 2) {
        x->ERR = 0; // a line through two points fits them exactly
    } else {
        const long double q = (x->Syy - (x->Sxy * x->Sxy) / x->Sxx) / n;
        // A q rounded below zero gives a NaN root, sent as 0 below.
        x->ERR = std::sqrt((double)q);
    }

    if (x->transpose > 0)
        x->B_0 = x->Ey / n; // the mean of y: the line at the mean of x
    else
        x->B_0 -= x->B_1 * x->X_REF;
    x->B_0 += x->Y_REF;

    x->B_0 = sf_unnan(x->B_0);
    x->B_1 = sf_unnan(x->B_1);
    x->ERR = sf_unnan(x->ERR);

    (void)(sf_send(x, x->out_a, x->B_0, gen)
           && sf_send(x, x->out_b, x->B_1, gen)
           && sf_send(x, x->out_err, x->ERR, gen));
}

// Clears the sums and results (the point register is left alone).
template <class T>
void reset(T *x)
{
    x->Ey2 = x->Ex2 = x->Exy = x->Ex = x->Ey = 0;
    x->Syy = x->Sxx = x->Sxy = 0;
    x->B_0 = x->B_1 = x->ERR = 0;
    x->MIN_X = x->MAX_X = 0;
    ref_reset(x);
}

// Fresh sums for a rebuild spread over messages (pointwin.h): the same
// sums as the raw ones, in the NEW_ fields, about the reference (rx, ry).
template <class T>
void fresh_begin(T *x, t_float rx, t_float ry)
{
    x->NEW_X_REF = rx;
    x->NEW_Y_REF = ry;
    x->NEW_Ey2 = x->NEW_Ex2 = x->NEW_Exy = x->NEW_Ex = x->NEW_Ey = 0;
}

// Adds a point to the fresh sums, as E_add does to the raw ones.
template <class T>
void fresh_add(T *x, t_float px, t_float py)
{
    add_terms(x->NEW_Ey2, x->NEW_Ex2, x->NEW_Exy, x->NEW_Ex, x->NEW_Ey,
              (long double)px - x->NEW_X_REF, (long double)py - x->NEW_Y_REF);
}

// The fresh sums, and their reference, take the place of the raw sums.
template <class T>
void fresh_take(T *x)
{
    x->Ey2 = x->NEW_Ey2;
    x->Ex2 = x->NEW_Ex2;
    x->Exy = x->NEW_Exy;
    x->Ex = x->NEW_Ex;
    x->Ey = x->NEW_Ey;
    ref_move(x, x->NEW_X_REF, x->NEW_Y_REF);
    x->SUMS_STALE = 0;
}

// For sums that keep no points: follows the data with the reference
// (ref_follow), shifting the sum of products too.
template <class T>
void follow(T *x, long double n)
{
    ref_follow(x, n, [x](long double dx, long double dy, long double,
                         long double, long double Sv) {
        x->Exy = (x->Exy - dx * Sv) - dy * x->Ex;
    });
}

} // namespace linefit
} // namespace
