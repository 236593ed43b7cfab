// What quadwin and slopewin share for a window that spans a stretch of x
// ("span T", "now X"): reading the time of a "now".
#pragma once

#include <cmath>

#include "streamfit.h"

namespace {

// The X of "now X": one finite number. Anything else posts one line naming
// the class: false.
inline bool sf_read_now(void *owner, const char *cls, int argc,
                        const t_atom *argv, t_float *at)
{
    if (argc != 1 || argv[0].a_type != A_FLOAT || !std::isfinite(argv[0].a_w.w_float)) {
        pd_error(owner, "%s: now needs one finite number: now X", cls);
        return false;
    }
    *at = argv[0].a_w.w_float;
    return true;
}

// The line for a "now" while no span is set; nothing changes.
inline void sf_now_without_span(void *owner, const char *cls)
{
    pd_error(owner, "%s: now needs a span: set one with span T", cls);
}

} // namespace
