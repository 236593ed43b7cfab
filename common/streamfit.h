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

#if defined(_WIN32)
// The two calls of kernel32 the library makes, declared here rather than
// through <windows.h>, whose macros (near, far, min, max) would reach every
// file of the library.
extern "C" __declspec(dllimport) void *__stdcall VirtualAlloc(
    void *address, size_t size, unsigned long type, unsigned long protect);
extern "C" __declspec(dllimport) int __stdcall VirtualFree(
    void *address, size_t size, unsigned long type);
#else
#include <sys/mman.h>
#endif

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
// The same for memory taken from the system directly (sf_alloc): true when
// this allocation may go ahead (it is then counted as a live node), and
// the count of one given back.
extern "C" int testhost_node_admit(size_t size);
extern "C" void testhost_node_gone(size_t size);
#endif

namespace {

// The largest count a 32-bit float still counts in steps of 1.
constexpr t_float SF_MAX_CAPACITY = 16777216;

// The most points or values a store's directory and a window's tree are
// made for ahead of time, whatever the capacity. Unlimited but in the
// fuzzers: no input of theirs holds more than a few thousand points, and
// with their small blocks and chunks a capacity of 2^24 would otherwise
// make and clear a directory and a tree of millions of entries each time.
// A push grows a directory that is too small, but a window's tree does not
// grow as points come: the limit must stay above what an input can hold
// (the fuzz driver asserts it).
#ifndef SF_ROOM_LIMIT
#define SF_ROOM_LIMIT UINT64_MAX
#endif
inline uint64_t sf_room_for(uint64_t capacity)
{
    return capacity < uint64_t(SF_ROOM_LIMIT) ? capacity : uint64_t(SF_ROOM_LIMIT);
}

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

// Allocations of this size and more come from the system directly, in whole
// pages (mmap, VirtualAlloc), and go back to it at once when freed: freeing
// one never makes the C library give back other memory that happens to lie
// next to it, as a free of malloc'd memory at the top of the heap does.
constexpr size_t SF_SYSTEM_BYTES = size_t(64) << 10;

inline void *sf_system_map(size_t bytes)
{
#if defined(_WIN32)
    const unsigned long commit = 0x1000, reserve = 0x2000, read_write = 0x04;
    return VirtualAlloc(nullptr, bytes, reserve | commit, read_write);
#else
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANON, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_NOHUGEPAGE
    // Pages of 4 KB: the first touch of a huge page would clear 2 MB at
    // once, in the middle of some message.
    madvise(p, bytes, MADV_NOHUGEPAGE);
#endif
    return p;
#endif
}

inline void sf_system_unmap(void *p, size_t bytes)
{
#if defined(_WIN32)
    (void)bytes;
    const unsigned long release = 0x8000;
    VirtualFree(p, 0, release);
#else
    munmap(p, bytes);
#endif
}

// `bytes` of memory: from malloc below SF_SYSTEM_BYTES, else from the
// system. Null when there is none. Goes back through sf_free with the same
// size.
inline void *sf_alloc(size_t bytes)
{
    if (bytes < SF_SYSTEM_BYTES)
        return sf_node_malloc(bytes);
#ifdef STREAMFIT_TEST_HOST
    if (!testhost_node_admit(bytes))
        return nullptr;
    void *p = sf_system_map(bytes);
    if (!p)
        testhost_node_gone(bytes);
    return p;
#else
    return sf_system_map(bytes);
#endif
}

inline void sf_free(void *p, size_t bytes)
{
    if (!p)
        return;
    if (bytes < SF_SYSTEM_BYTES) {
        sf_node_free(p);
        return;
    }
    sf_system_unmap(p, bytes);
#ifdef STREAMFIT_TEST_HOST
    testhost_node_gone(bytes);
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
