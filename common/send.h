// The fit objects' sends that a feedback connection may answer: each value
// is sent only while the object is still as the report found it.
//
// Every fit object counts its changes in CHANGES and takes the count when a
// report begins (its generation). Once a message that came back through an
// outlet has changed the object, what that message reported supersedes the
// rest of the outer report, so the outer one stops instead of sending stale
// values.
#pragma once

#include "streamfit.h"

namespace {

// Sends v unless the object changed since generation gen; false when the
// report must stop (it changed before or during this send).
template <class T>
inline bool sf_send(T *x, t_outlet *out, long double v, uint32_t gen)
{
    if (x->CHANGES != gen)
        return false;
    outlet_float(out, (t_float)v);
    return x->CHANGES == gen;
}

// The x-range, out_max first: MAX_X and MIN_X, or when transposed plus and
// minus the half-width. False when the report must stop.
template <class T>
inline bool sf_send_range(T *x, uint32_t gen)
{
    long double hi = x->MAX_X, lo = x->MIN_X;
    if (x->transpose == 1) {
        hi = (x->MAX_X - x->MIN_X) * 0.5L;
        lo = (x->MIN_X - x->MAX_X) * 0.5L;
    }
    return sf_send(x, x->out_max, hi, gen) && sf_send(x, x->out_min, lo, gen);
}

} // namespace
