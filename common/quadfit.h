// The quadratic least-squares engine of quadwin and quadacc, in namespace
// quadfit: the running sums of one set of points, their solve and report.
//
// y = a + b*x + c*x^2 is solved as the regression of y on x and z = x^2, in
// closed form from centred sums. The owner record carries the fields by name:
// the point register xval/yval, the raw sums Ez2 Ey2 Ex2 Ezy Ezx Exy Ex Ey,
// the centred sums Szz Syy Sxx Szy Szx Sxy, the results B_0 B_1 B_2 ERR, the
// x-range MIN_X/MAX_X, transpose, the outlets out_a..out_err and CHANGES,
// the reference X_REF, Y_REF, HAS_REF of the sums (reference.h: the raw
// sums are of the powers of x - X_REF and y - Y_REF), SUMS_STALE, and the
// distinct-x tracker's SEQ, DIFF_SEQ, THIRD_SEQ, LAST_X, DIFF_X.
// A window's rebuild spread over messages (pointwin.h) also uses fresh
// sums of the same names with NEW_ in front, and NEW_X_REF, NEW_Y_REF.
#pragma once

#include "fitmath.h"
#include "reference.h"
#include "send.h"

namespace {
namespace quadfit {

// Adds the terms of a point (X, Y), taken about a reference, to one set of
// the eight raw sums: E_add to the sums, fresh_add to the fresh ones, with
// the same products, so that subtracting the point later leaves nothing.
inline void add_terms(long double &Ez2, long double &Ey2, long double &Ex2,
                      long double &Ezy, long double &Ezx, long double &Exy,
                      long double &Ex, long double &Ey, long double X,
                      long double Y)
{
    Ez2 += ((X * X) * X) * X;
    Ey2 += Y * Y;
    Ex2 += X * X;
    Ezy += (X * X) * Y;
    Ezx += (X * X) * X;
    Exy += X * Y;
    Ex += X;
    Ey += Y;
}

template <class T>
void E_add(T *x)
{
    ref_take_first(x);
    add_terms(x->Ez2, x->Ey2, x->Ex2, x->Ezy, x->Ezx, x->Exy, x->Ex, x->Ey,
              x->xval - x->X_REF, x->yval - x->Y_REF);
}

// Also sets SUMS_STALE when the point outweighs what remains (reference.h).
template <class T>
void E_subtract(T *x)
{
    const long double X = x->xval - x->X_REF, Y = x->yval - x->Y_REF;
    const long double z2 = ((X * X) * X) * X, y2 = Y * Y;
    x->Ez2 -= z2;
    x->Ey2 -= y2;
    x->Ex2 -= X * X;
    x->Ezy -= (X * X) * Y;
    x->Ezx -= (X * X) * X;
    x->Exy -= X * Y;
    x->Ex -= X;
    x->Ey -= Y;
    ref_check_outweighs(x, z2, x->Ez2, y2);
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
    const long double z2 = ((U * U) * U) * U, y2 = V * V;
    // Each sum read just where it is updated: loads hoisted ahead of the
    // products would not fit the x87 registers and go to the stack.
    sf_reread_fields();
    x->Ez2 = (x->Ez2 + ((X * X) * X) * X) - z2;
    x->Ey2 = (x->Ey2 + Y * Y) - y2;
    x->Ex2 = (x->Ex2 + X * X) - U * U;
    x->Ezy = (x->Ezy + (X * X) * Y) - (U * U) * V;
    x->Ezx = (x->Ezx + (X * X) * X) - (U * U) * U;
    x->Exy = (x->Exy + X * Y) - U * V;
    x->Ex = (x->Ex + X) - U;
    x->Ey = (x->Ey + Y) - V;
    x->xval = ox;
    x->yval = oy;
    ref_check_outweighs(x, z2, x->Ez2, y2);
}

// The solve over n points. The owner has checked n >= 3 and a non-constant x.
// It solves in x - X_REF and y - Y_REF and then expresses the parabola about
// x = 0, or about the middle of the x-range when transposed. Results are all
// computed and stored before the first one is sent; `gen` is the owner's
// CHANGES when its report began (see sf_send).
template <class T>
void E_calc(T *x, long double n, uint32_t gen)
{
    if (n < 3)
        return;
    x->Szy = x->Ezy - (x->Ex2 * x->Ey) / n;
    x->Szx = x->Ezx - (x->Ex * x->Ex2) / n;
    x->Sxy = x->Exy - (x->Ex * x->Ey) / n;
    x->Szz = x->Ez2 - (x->Ex2 * x->Ex2) / n;
    x->Syy = x->Ey2 - (x->Ey * x->Ey) / n;
    x->Sxx = x->Ex2 - (x->Ex * x->Ex) / n;
    sf_reread_fields();

    const long double S_Szx = x->Szx * x->Szx - x->Szz * x->Sxx;
    if (S_Szx == 0)
        return;

    x->B_2 = (x->Sxy * x->Szx - x->Szy * x->Sxx) / S_Szx;
    x->B_1 = (x->Szx * x->Szy - x->Sxy * x->Szz) / S_Szx;
    x->B_0 = (x->Ey - x->Ex * x->B_1 - x->Ex2 * x->B_2) / n;
    sf_reread_fields();

    if (n == 3) {
        x->ERR = 0;
    } else {
        const long double Q = x->Syy - 2 * x->B_1 * x->Sxy
                              - 2 * x->B_2 * x->Szy
                              + x->B_1 * x->B_1 * x->Sxx
                              + 2 * x->B_1 * x->B_2 * x->Szx
                              + x->B_2 * x->B_2 * x->Szz;
        // A Q rounded below zero gives a NaN root, sent as 0 below.
        x->ERR = std::sqrt((double)(Q / n));
    }

    // The centre the result is expressed about, from the reference; with
    // host-float x and reference both differences are exact.
    const long double d = x->transpose > 0
        ? ((x->MAX_X - x->X_REF) + (x->MIN_X - x->X_REF)) * 0.5L
        : -x->X_REF;
    x->B_0 = x->Y_REF + (x->B_0 + x->B_1 * d + x->B_2 * d * d);
    x->B_1 = x->B_1 + 2 * x->B_2 * d;

    x->B_0 = sf_unnan(x->B_0);
    x->B_1 = sf_unnan(x->B_1);
    x->B_2 = sf_unnan(x->B_2);
    x->ERR = sf_unnan(x->ERR);

    (void)(sf_send(x, x->out_a, x->B_0, gen)
           && sf_send(x, x->out_b, x->B_1, gen)
           && sf_send(x, x->out_c, x->B_2, gen)
           && sf_send(x, x->out_err, x->ERR, gen));
}

// Clears the sums and results (the point register is left alone).
template <class T>
void reset(T *x)
{
    x->Ez2 = x->Ey2 = x->Ex2 = x->Ezy = x->Ezx = x->Exy = x->Ex = x->Ey = 0;
    x->Szz = x->Syy = x->Sxx = x->Szy = x->Szx = x->Sxy = 0;
    x->B_0 = x->B_1 = x->B_2 = x->ERR = 0;
    x->MIN_X = x->MAX_X = 0;
    x->SEQ = x->DIFF_SEQ = x->THIRD_SEQ = 0;
    ref_reset(x);
}

// Fresh sums for a rebuild spread over messages (pointwin.h): the same
// sums as the raw ones, in the NEW_ fields, about the reference (rx, ry).
template <class T>
void fresh_begin(T *x, t_float rx, t_float ry)
{
    x->NEW_X_REF = rx;
    x->NEW_Y_REF = ry;
    x->NEW_Ez2 = x->NEW_Ey2 = x->NEW_Ex2 = x->NEW_Ezy = x->NEW_Ezx = x->NEW_Exy = x->NEW_Ex = x->NEW_Ey = 0;
}

// Adds a point to the fresh sums, as E_add does to the raw ones.
template <class T>
void fresh_add(T *x, t_float px, t_float py)
{
    add_terms(x->NEW_Ez2, x->NEW_Ey2, x->NEW_Ex2, x->NEW_Ezy, x->NEW_Ezx,
              x->NEW_Exy, x->NEW_Ex, x->NEW_Ey,
              (long double)px - x->NEW_X_REF, (long double)py - x->NEW_Y_REF);
}

// The fresh sums, and their reference, take the place of the raw sums.
template <class T>
void fresh_take(T *x)
{
    x->Ez2 = x->NEW_Ez2;
    x->Ey2 = x->NEW_Ey2;
    x->Ex2 = x->NEW_Ex2;
    x->Ezy = x->NEW_Ezy;
    x->Ezx = x->NEW_Ezx;
    x->Exy = x->NEW_Exy;
    x->Ex = x->NEW_Ex;
    x->Ey = x->NEW_Ey;
    ref_move(x, x->NEW_X_REF, x->NEW_Y_REF);
    x->SUMS_STALE = 0;
}

// For sums that keep no points: follows the data with the reference
// (ref_follow), shifting the parabola's own sums too.
template <class T>
void follow(T *x, long double n)
{
    ref_follow(x, n, [x, n](long double dx, long double dy, long double S1,
                            long double S2, long double Sv) {
        const long double S3 = x->Ezx, S4 = x->Ez2;
        const long double Suv = x->Exy, Su2v = x->Ezy;
        const long double dx2 = dx * dx;
        // Powers of u' = u - dx.
        x->Ez2 = S4 - 4 * dx * S3 + 6 * dx2 * S2 - 4 * dx2 * dx * S1
                 + n * dx2 * dx2;
        x->Ezx = S3 - 3 * dx * S2 + 3 * dx2 * S1 - n * dx2 * dx;
        // Products with v' = v - dy, from u' and the sums of v.
        const long double Suv1 = Suv - dx * Sv;
        const long double Su2v1 = Su2v - 2 * dx * Suv + dx2 * Sv;
        x->Exy = Suv1 - dy * x->Ex;
        x->Ezy = Su2v1 - dy * x->Ex2;
    });
}

// A parabola is only determined by three distinct x values. With two, the
// determinant is zero in exact arithmetic, but rounding in the sums can make
// it merely tiny, and the solve would then send one of infinitely many
// equally good parabolas. So the objects decide from the points themselves.
//
// The points are numbered 1, 2, ... since the last clear (SEQ is the newest).
// For the newest point t the record keeps DIFF_SEQ, the newest earlier point
// whose x differs from x_t (its x in DIFF_X), and THIRD_SEQ, the newest point
// whose x differs from both; 0 means none. The points from s to t then hold
// three distinct x values exactly when THIRD_SEQ >= s. Updating both from the
// previous newest point takes constant time and no memory, and dropping old
// points changes neither, so the moving window can use it as it stands.
template <class T>
void track_x(T *x)
{
    const long double X = x->xval;
    const uint64_t seq = ++x->SEQ;
    if (seq == 1) {
        x->DIFF_SEQ = x->THIRD_SEQ = 0;
    } else if (X != x->LAST_X) {
        x->THIRD_SEQ = (x->DIFF_SEQ != 0 && x->DIFF_X != X) ? x->DIFF_SEQ
                                                            : x->THIRD_SEQ;
        x->DIFF_SEQ = seq - 1;
        x->DIFF_X = x->LAST_X;
    }
    x->LAST_X = X;
}

// True when the points numbered from `oldest` to the newest hold at least
// three distinct x values.
template <class T>
bool three_x_since(const T *x, uint64_t oldest)
{
    return x->THIRD_SEQ != 0 && x->THIRD_SEQ >= oldest;
}

} // namespace quadfit
} // namespace
