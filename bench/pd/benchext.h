// What the benchmark externals share: exporting the set-up function, the
// wall clock and the resident size of the process.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "m_pd.h"

#define BENCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class F>
inline t_newmethod bench_newmethod(F fn)
{
    return (t_newmethod)(void (*)(void))fn;
}

// Wall time in microseconds.
inline double bench_now_us()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec * 1e-3;
}

// The process's resident size (VmRSS) in kB, or -1.
inline long bench_rss_kb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kb = std::atol(line + 6);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

} // namespace
