// The windows' x-range against a full pass over the points held, with the
// points in a plain array standing in for the store: every pattern of x
// (rising, falling, random, repeated, signed zeros, a sawtooth), windows
// filling, full, and resized, and never a whole pass outside a resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "../../common/xrange.h"

namespace {

struct Slot {
    t_float x, lo, hi;
};

struct ArrayStore {
    mutable std::vector<Slot> slots;
};

Slot &store_at(const ArrayStore &s, uint64_t seq) { return s.slots[seq]; }

// What a pass from the oldest with strict comparisons finds.
void scan(const ArrayStore &s, uint64_t first, uint64_t end, t_float *lo,
          t_float *hi)
{
    *lo = *hi = s.slots[first].x;
    for (uint64_t k = first; k < end; k++) {
        const t_float x = s.slots[k].x;
        if (*lo > x)
            *lo = x;
        else if (x > *hi)
            *hi = x;
    }
}

bool same(t_float a, t_float b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

struct Pattern {
    const char *name;
    t_float (*x)(uint64_t k, std::mt19937 &rng);
};

const Pattern PATTERNS[] = {
    {"rising", [](uint64_t k, std::mt19937 &) { return (t_float)k; }},
    {"falling", [](uint64_t k, std::mt19937 &) { return -(t_float)k; }},
    {"random", [](uint64_t, std::mt19937 &g) { return (t_float)(g() % 1000); }},
    {"few values", [](uint64_t, std::mt19937 &g) { return (t_float)(g() % 3); }},
    {"signed zeros",
     [](uint64_t, std::mt19937 &g) { return (t_float)((g() & 1) ? 0.0 : -0.0); }},
    {"sawtooth", [](uint64_t k, std::mt19937 &) { return (t_float)(k % 37); }},
    {"long sawtooth",
     [](uint64_t k, std::mt19937 &) { return (t_float)(k % 1000); }},
};

TEST(WindowRange, AgreesWithAFullPassAndNeverPasses)
{
    for (const Pattern &p : PATTERNS) {
        for (uint64_t capacity : {2, 3, 4, 5, 7, 16, 100, 333}) {
            std::mt19937 rng(7);
            ArrayStore s;
            sf_xrange r{};
            uint64_t first = 0, end = 0;
            uint32_t most_runs = 0;
            const uint64_t total = 20 * capacity + 500;
            for (uint64_t k = 0; k < total; k++) {
                s.slots.push_back({p.x(k, rng), 0, 0});
                end += 1;
                xrange_push(&r, s, end);
                if (end - first > capacity) {
                    first += 1;
                    xrange_pop(&r, s, first, end);
                }
                // Now and then a resize to a third of the window, and back.
                if (k % (7 * capacity + 3) == 5 * capacity && end - first > 2) {
                    first = end - (end - first) / 3;
                    xrange_rebuild(&r, s, first, end);
                }
                xrange_work(&r, s, first, end);
                most_runs = std::max(most_runs, r.runs);
                t_float lo = 0, hi = 0, want_lo, want_hi;
                xrange_get(&r, s, first, end, &lo, &hi);
                scan(s, first, end, &want_lo, &want_hi);
                ASSERT_TRUE(same(lo, want_lo) && same(hi, want_hi))
                    << p.name << ", capacity " << capacity << ", point " << k
                    << ": got " << lo << " " << hi << ", a pass finds "
                    << want_lo << " " << want_hi;
            }
            EXPECT_EQ(r.passes, 0u) << p.name << ", capacity " << capacity;
            // Runs at least double in length.
            EXPECT_LE(most_runs, 2 + 2 * std::log2((double)capacity))
                << p.name << ", capacity " << capacity;
        }
    }
}

} // namespace
