// Settings given in x units ("span T", "halflife T"), by message or as a
// creation flag "-name T" taken out of the creation arguments before the
// object's own rules read the rest.
#pragma once

#include <cmath>
#include <cstring>

#include "streamfit.h"

namespace {

// A length in x units for the setting `name`: a positive number turns it
// on, 0 turns it off. Anything else (negative, NaN, infinite) posts one
// line naming the class and changes nothing: false.
inline bool sf_read_length(void *owner, const char *cls, const char *name,
                           t_float t, t_float *setting)
{
    if (!(t >= 0) || std::isinf(t)) {
        pd_error(owner, "%s: %s must be a positive number, or 0 for off",
                 cls, name);
        return false;
    }
    *setting = t;
    return true;
}

// The creation arguments without the "-name T" pairs of one flag (the
// flag a symbol, T a number): how many remain, and the first of them in
// *first (null when none). Each T goes through sf_read_length into
// *setting, in order, so the last valid one holds. A "-name" that is not
// followed by a number stays among the arguments, meaning what it meant
// before the flag existed.
inline int sf_take_flag(void *owner, const char *cls, const char *name,
                        int argc, const t_atom *argv, t_float *setting,
                        const t_atom **first)
{
    int kept = 0;
    *first = nullptr;
    for (int i = 0; i < argc; i++) {
        const t_atom &a = argv[i];
        if (a.a_type == A_SYMBOL && a.a_w.w_symbol->s_name[0] == '-'
            && std::strcmp(a.a_w.w_symbol->s_name + 1, name) == 0
            && i + 1 < argc && argv[i + 1].a_type == A_FLOAT) {
            sf_read_length(owner, cls, name, argv[i + 1].a_w.w_float, setting);
            i++;
            continue;
        }
        if (!kept)
            *first = &a;
        kept++;
    }
    return kept;
}

} // namespace
