// The fit objects' sends that a feedback connection may answer: each value
// is sent only while the object is still as the report found it.
//
// Every fit object counts its changes and takes the count when a report
// begins (its generation). Once a message that came back through an outlet
// has changed the object, what that message reported supersedes the rest of
// the outer report, so the outer one stops instead of sending stale values.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "fitmath.h"
#include "streamfit.h"

namespace {

// Sends v unless the object's change count moved on from gen; false when
// the report must stop (it changed before or during this send).
inline bool sf_send(const uint32_t &changes, uint32_t gen, t_outlet *out,
                    sf_real v)
{
    if (changes != gen)
        return false;
    outlet_float(out, (t_float)v);
    return changes == gen;
}

// The same, keeping the value sent in *kept for a message that repeats the
// report's values (sf_send_kept_message): each is rounded to a host float
// once, for its outlet and for the message alike.
inline bool sf_send_keep(const uint32_t &changes, uint32_t gen, t_outlet *out,
                         sf_real v, t_atom *kept)
{
    if (changes != gen)
        return false;
    const t_float f = (t_float)v;
    SETFLOAT(kept, f);
    outlet_float(out, f);
    return changes == gen;
}

// "selector" and the n values sf_send_keep kept, as one message, unless the
// object's change count moved on from gen; false when the report must stop.
inline bool sf_send_kept_message(const uint32_t &changes, uint32_t gen,
                                 t_outlet *out, t_symbol *selector, int n,
                                 t_atom *kept)
{
    if (changes != gen)
        return false;
    outlet_anything(out, selector, n, kept);
    return changes == gen;
}

// The x-range, out_max first: the largest and smallest x, or when
// transposed plus and minus the half-width. False when the report must
// stop.
inline bool sf_send_range(const uint32_t &changes, uint32_t gen,
                          t_outlet *out_max, t_outlet *out_min,
                          bool transposed, sf_real min_x, sf_real max_x)
{
    sf_real hi = max_x, lo = min_x;
    if (transposed) {
        hi = (max_x - min_x) * 0.5L;
        lo = (min_x - max_x) * 0.5L;
    }
    return sf_send(changes, gen, out_max, hi) && sf_send(changes, gen, out_min, lo);
}

// A message of up to six numbers, "selector v1 v2 ...", on an outlet, unless
// the object's change count moved on from gen; false when the report must
// stop.
inline bool sf_send_message(const uint32_t &changes, uint32_t gen,
                            t_outlet *out, t_symbol *selector,
                            std::initializer_list<sf_real> values)
{
    if (changes != gen)
        return false;
    t_atom atoms[6];
    int n = 0;
    for (sf_real v : values) {
        if (n == 6)
            break;
        SETFLOAT(&atoms[n], (t_float)v); // a macro: n only once
        n++;
    }
    outlet_anything(out, selector, n, atoms);
    return changes == gen;
}

// The number an "eval" message asks for: none (the newest x held, in
// *newest) or one. False, after one console line, for anything else.
inline bool sf_eval_arg(void *owner, const char *cls, int argc,
                        const t_atom *argv, bool *newest, t_float *at)
{
    if (argc == 0) {
        *newest = true;
        return true;
    }
    if (argc == 1 && argv[0].a_type == A_FLOAT && std::isfinite(argv[0].a_w.w_float)) {
        *newest = false;
        *at = argv[0].a_w.w_float;
        return true;
    }
    pd_error(owner, "%s: eval takes one finite number, or none for the newest x", cls);
    return false;
}

} // namespace
