// What every streamfit external needs around the host: exporting the
// set-up function, creating outlets, taking and giving back memory, reading
// a point from a list and the capacity rule of the bounded objects.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "m_pd.h"

// Only the set-up function and, for the fit objects, the constructor leave
// the library; everything else is hidden (-fvisibility=hidden).
#if defined(_WIN32)
#define SF_EXPORT extern "C" __declspec(dllexport)
#else
#define SF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef STREAMFIT_TEST_HOST
// The unit-test host can make node allocation fail on demand, and counts
// the nodes alive.
extern "C" void *testhost_node_malloc(size_t size);
extern "C" void testhost_node_free(void *p);
#endif

namespace {

// The largest count a 32-bit float still counts in steps of 1.
constexpr t_float SF_MAX_CAPACITY = 16777216;

inline void *sf_node_malloc(size_t size)
{
#ifdef STREAMFIT_TEST_HOST
    return testhost_node_malloc(size);
#else
    return std::malloc(size);
#endif
}

inline void sf_node_free(void *p)
{
#ifdef STREAMFIT_TEST_HOST
    testhost_node_free(p);
#else
    std::free(p);
#endif
}

// Pd stores every constructor as void *(*)(void); going through the generic
// function pointer type keeps -Wcast-function-type quiet about that.
template <class F>
inline t_newmethod sf_newmethod(F fn)
{
    return (t_newmethod)(void (*)(void))fn;
}

// Creates float outlets, left to right, into the given handles.
inline void sf_float_outlets(t_object *owner,
                             std::initializer_list<t_outlet **> handles)
{
    for (t_outlet **h : handles)
        *h = outlet_new(owner, gensym("float"));
}

// Reads the point of a list message. A list shorter than two atoms, or whose
// first two atoms are not numbers, is refused, and so is a point that is not
// finite: one NaN or infinity would poison the running sums until the next
// clear. Returns false after posting one line naming the class.
inline bool sf_read_point(void *owner, const char *cls, int argc,
                          const t_atom *argv, t_float *px, t_float *py)
{
    if (argc < 2 || argv[0].a_type != A_FLOAT || argv[1].a_type != A_FLOAT) {
        pd_error(owner, "%s: needs a list of two numbers: x y", cls);
        return false;
    }
    const t_float x = argv[0].a_w.w_float, y = argv[1].a_w.w_float;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        pd_error(owner, "%s: point ignored: x and y must be finite numbers",
                 cls);
        return false;
    }
    *px = x;
    *py = y;
    return true;
}

// A capacity as the windowed objects and ringkeep use it: below the minimum
// (NaN included) it becomes the minimum, with the owner's own line when it
// has one; a fraction is dropped, since counts only ever meet whole numbers;
// above 2^24 a float count could no longer reach it, so it is lowered.
inline t_float sf_capacity(void *owner, const char *cls, t_float minimum,
                           const char *minimum_line, t_float n)
{
    if (!(n >= minimum)) {
        if (minimum_line)
            post("%s", minimum_line);
        return minimum;
    }
    if (n > SF_MAX_CAPACITY) {
        pd_error(owner, "%s: buffer size lowered to maximum = 16777216", cls);
        return SF_MAX_CAPACITY;
    }
    return std::floor(n);
}

} // namespace
