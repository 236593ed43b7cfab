// The linear least-squares engine shared by slopewin and slopeacc.
//
// y = a + b*x over the points the owner holds. The owner record carries the
// fields by name: the point register xval/yval, the raw sums Ey2 Ex2 Exy Ex
// Ey, the centred sums Syy Sxx Sxy, the results B_0 B_1 ERR, transpose, the
// outlets out_a, out_b, out_err and CHANGES.
#pragma once

#include "streamfit.h"

namespace {

template <class T>
void E_add(T *x)
{
    const long double X = x->xval, Y = x->yval;
    x->Ey2 += Y * Y;
    x->Ex2 += X * X;
    x->Exy += X * Y;
    x->Ex += X;
    x->Ey += Y;
}

template <class T>
void E_subtract(T *x)
{
    const long double X = x->xval, Y = x->yval;
    x->Ey2 -= Y * Y;
    x->Ex2 -= X * X;
    x->Exy -= X * Y;
    x->Ex -= X;
    x->Ey -= Y;
}

// The solve over n >= 2 points with a non-constant x (the owner checks).
// Everything is stored before the first value is sent; `gen` is the owner's
// CHANGES when its report began (see sf_send).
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

    x->B_0 = sf_unnan(x->B_0);
    x->B_1 = sf_unnan(x->B_1);
    x->ERR = sf_unnan(x->ERR);

    (void)(sf_send(x, x->out_a, x->B_0, gen)
           && sf_send(x, x->out_b, x->B_1, gen)
           && sf_send(x, x->out_err, x->ERR, gen));
}

// Clears the sums and results (the point register is left alone).
template <class T>
void line_reset(T *x)
{
    x->Ey2 = x->Ex2 = x->Exy = x->Ex = x->Ey = 0;
    x->Syy = x->Sxx = x->Sxy = 0;
    x->B_0 = x->B_1 = x->ERR = 0;
    x->MIN_X = x->MAX_X = 0;
}

} // namespace
