// The block store under the objects' FIFOs, driven directly: against a
// deque, with sequence numbers that wrap around 2^64, directories that grow
// while values are held, block and directory allocations that fail, a full
// store that evicts without allocating, and cuts that outlive what the
// store does meanwhile. Allocation goes through the test host, which counts
// what is alive.
#define STREAMFIT_TEST_HOST 1
#include "../../common/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "testhost.h"

namespace {

// A slot of four host floats, as the fit windows keep.
struct Quad {
    float x, y, lo, hi;
};
static_assert(sizeof(Quad) == 16, "a 16-byte slot");

template <class Slot>
Slot make_slot(uint64_t v);
template <>
float make_slot<float>(uint64_t v)
{
    return (float)(v % 1000003);
}
template <>
Quad make_slot<Quad>(uint64_t v)
{
    return {(float)v, (float)(v * 3), -(float)v, (float)(v % 7)};
}
bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same(const Quad &a, const Quad &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the store must have allocated: the blocks it holds, its spare and
// its directory.
template <class Slot, unsigned S>
long expected_alive(const sf_store<Slot, S> &s)
{
    return (long)store_span<Slot, S>(s.first, store_count(s)) + (s.spare ? 1 : 0)
           + (s.dir ? 1 : 0);
}

template <class Slot, unsigned S>
void expect_holds(const sf_store<Slot, S> &s, const std::deque<Slot> &want)
{
    ASSERT_EQ(store_count(s), want.size());
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_TRUE(same(store_at(s, s.first + i), want[i])) << "slot " << i;
    if (store_count(s)) {
        ASSERT_GE(s.dir_size, (store_span<Slot, S>(s.first, store_count(s))));
    }
}

class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        testhost::fail_next_allocations(0);
        testhost::run_ticks(1 << 20);
        alive_ = testhost::live_node_count();
    }
    // Everything goes back once a store is released (large releases on
    // the scheduler's next ticks).
    void TearDown() override
    {
        testhost::run_ticks(1 << 20);
        EXPECT_EQ(testhost::live_node_count(), alive_);
    }
    long alive() const
    {
        testhost::run_ticks(1 << 20);
        return testhost::live_node_count() - alive_;
    }
    long alive_ = 0;
};

// A random run of every operation against a deque, for small and large
// blocks, both slot types, and sequence numbers starting at 0 and just
// below 2^64, so that they wrap around inside the run.
template <class Slot, unsigned S>
void random_run(uint64_t start, unsigned seed, long base)
{
    sf_store<Slot, S> s{};
    s.first = s.end = start;
    std::deque<Slot> want;
    std::mt19937_64 rng(seed);
    uint64_t next = 1;
    for (int step = 0; step < 20000; step++) {
        const unsigned op = rng() % 100;
        if (op < 55) {
            Slot *slot = store_push(s);
            ASSERT_NE(slot, nullptr);
            *slot = make_slot<Slot>(next);
            want.push_back(make_slot<Slot>(next++));
        } else if (op < 90) {
            if (want.empty())
                continue;
            store_pop(s);
            want.pop_front();
        } else if (op < 95) {
            const uint64_t n = want.empty() ? 0 : rng() % (want.size() + 1);
            store_drop(s, n);
            want.erase(want.begin(), want.begin() + (long)n);
        } else if (op < 97) {
            store_reserve(s, want.size() + rng() % 300);
        } else if (op < 99) {
            store_trim(s, want.size() + rng() % 3);
        } else {
            store_release(s);
            want.clear();
        }
        expect_holds(s, want);
        ASSERT_EQ(testhost::live_node_count() - base, expected_alive(s)) << "step " << step;
    }
    store_release(s);
    EXPECT_EQ(testhost::live_node_count(), base);
}

TEST_F(Store, RandomRunsMatchADeque)
{
    const uint64_t near_wrap = ~uint64_t(0) - 5000;
    for (uint64_t start : {uint64_t(0), uint64_t(77), near_wrap}) {
        SCOPED_TRACE(start);
        random_run<float, 2>(start, 1, alive_);
        random_run<float, 8>(start, 2, alive_);
        random_run<Quad, 3>(start, 3, alive_);
        random_run<Quad, 6>(start, 4, alive_);
    }
}

// A full store that evicts one slot per push reuses the block it empties.
TEST_F(Store, FullStoreAllocatesNothingPerPush)
{
    for (uint64_t cap : {1, 2, 3, 4, 5, 63, 64, 65, 1000}) {
        SCOPED_TRACE(cap);
        sf_store<float, 3> s{};
        std::deque<float> want;
        ASSERT_TRUE(store_reserve(s, cap + 1));
        for (uint64_t i = 0; i < cap + 16; i++) { // filled, and a block turned over
            *store_push(s) = (float)i;
            want.push_back((float)i);
            if (want.size() > cap) {
                store_pop(s);
                want.pop_front();
            }
        }
        const long allocations = testhost::allocation_count();
        for (uint64_t i = 0; i < 5000; i++) {
            ASSERT_TRUE(store_ready(s));
            *store_push(s) = (float)i;
            store_pop(s);
            want.push_back((float)i);
            want.pop_front();
        }
        EXPECT_EQ(testhost::allocation_count(), allocations);
        expect_holds(s, want);
        store_release(s);
    }
}

// A push whose block or directory cannot be had returns null and changes
// nothing; the next push, with memory back, succeeds.
TEST_F(Store, FailedAllocationChangesNothing)
{
    struct Case {
        const char *name;
        int held;      // values pushed first (blocks of 4)
        bool reserved; // the directory made big enough beforehand
    };
    const Case cases[] = {
        {"directory of an empty store", 0, false},
        {"block of an empty store, directory there", 0, true},
        {"block at a block boundary", 4, true},
        {"directory growing at a boundary", 8, false},
        {"block after a boundary, directory grown", 12, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sf_store<float, 2> s{};
        std::deque<float> want;
        if (c.reserved) {
            ASSERT_TRUE(store_reserve(s, 64));
        }
        for (int i = 0; i < c.held; i++) {
            *store_push(s) = (float)i;
            want.push_back((float)i);
        }
        const long before = alive();
        const uint64_t dir_size = s.dir_size;
        testhost::fail_next_allocations(1);
        EXPECT_EQ(store_push(s), nullptr);
        testhost::fail_next_allocations(0);
        expect_holds(s, want);
        EXPECT_EQ(alive(), before);
        EXPECT_EQ(s.dir_size, dir_size);
        *store_push(s) = 99;
        want.push_back(99);
        expect_holds(s, want);
        store_release(s);
    }
    // A directory that cannot grow leaves store_reserve false and the store
    // as it was.
    sf_store<float, 2> s{};
    for (int i = 0; i < 6; i++)
        *store_push(s) = (float)i;
    const uint64_t dir_size = s.dir_size;
    testhost::fail_next_allocations(1);
    EXPECT_FALSE(store_reserve(s, 1000));
    testhost::fail_next_allocations(0);
    EXPECT_EQ(s.dir_size, dir_size);
    EXPECT_TRUE(store_reserve(s, 1000));
    EXPECT_EQ(s.dir_size, 256u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(store_at(s, s.first + i), (float)i);
    store_release(s);
}

// Growing the directory while values are held, with the held blocks
// wrapped around the end of the old ring, keeps every value in its place;
// trimming gives the directory back down to what the capacity needs.
TEST_F(Store, DirectoryGrowsAndShrinksAroundHeldValues)
{
    sf_store<Quad, 2> s{};
    std::deque<Quad> want;
    ASSERT_TRUE(store_reserve(s, 10));
    const uint64_t small = s.dir_size;
    // Turn the ring over a few times so the blocks held straddle its end.
    uint64_t v = 0;
    for (; v < 50; v++) {
        *store_push(s) = make_slot<Quad>(v);
        want.push_back(make_slot<Quad>(v));
        if (want.size() > 9) {
            store_pop(s);
            want.pop_front();
        }
    }
    EXPECT_EQ(s.dir_size, small);
    for (uint64_t cap : {100, 1000, 40000}) {
        ASSERT_TRUE(store_reserve(s, cap));
        expect_holds(s, want);
        for (; want.size() < cap / 2; v++) {
            *store_push(s) = make_slot<Quad>(v);
            want.push_back(make_slot<Quad>(v));
        }
        expect_holds(s, want);
    }
    const uint64_t big = s.dir_size;
    store_drop(s, want.size() - 5);
    want.erase(want.begin(), want.end() - 5);
    store_trim(s, 8);
    EXPECT_LT(s.dir_size, big);
    EXPECT_EQ(s.dir_size, (store_dir_entries<Quad, 2>(8)));
    expect_holds(s, want);
    EXPECT_EQ(alive(), expected_alive(s));
    store_drop(s, 5);
    store_trim(s, 8);
    EXPECT_EQ(s.dir, nullptr);
    store_release(s);
}

// A cut hands out the slots it took, oldest first, while the store goes on
// being pushed to, popped, cut again and released; every block comes back.
TEST_F(Store, CutOutlivesTheStore)
{
    struct Case {
        const char *name;
        int held, cut;
        int meanwhile; // 0 push and pop, 1 release, 2 a cut of everything, 3 nothing
    };
    const Case cases[] = {
        {"whole blocks, store pushes and pops", 16, 8, 0},
        {"a shared block, store pushes and pops", 16, 6, 0},
        {"a shared block, store released", 13, 5, 1},
        {"a shared block, cut again", 13, 5, 2},
        {"everything", 10, 10, 0},
        {"within one block", 3, 2, 1},
        {"none", 5, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sf_store<float, 2> s{};
        std::deque<float> want;
        for (int i = 0; i < c.held; i++) {
            *store_push(s) = (float)i;
            want.push_back((float)i);
        }
        sf_cut<float, 2> cut;
        store_cut(s, (uint64_t)c.cut, cut);
        std::vector<float> taken(want.begin(), want.begin() + c.cut);
        want.erase(want.begin(), want.begin() + c.cut);
        expect_holds(s, want);
        std::vector<float> got;
        float v;
        for (int i = 0; store_cut_next(cut, &v); i++) {
            got.push_back(v);
            if (i == 0 && c.meanwhile == 0) {
                for (int k = 0; k < 40; k++) {
                    *store_push(s) = 100.0f + (float)k;
                    store_pop(s);
                    want.push_back(100.0f + (float)k);
                    want.pop_front();
                }
                expect_holds(s, want);
            } else if (i == 0 && c.meanwhile == 1) {
                store_release(s);
                want.clear();
            } else if (i == 0 && c.meanwhile == 2) {
                sf_cut<float, 2> inner;
                store_cut(s, store_count(s), inner);
                std::vector<float> inner_got;
                float w;
                while (store_cut_next(inner, &w))
                    inner_got.push_back(w);
                EXPECT_EQ(inner_got, std::vector<float>(want.begin(), want.end()));
                want.clear();
            }
        }
        EXPECT_EQ(got, taken);
        expect_holds(s, want);
        EXPECT_EQ(alive(), expected_alive(s));
        store_release(s);
    }
    // A cut given up half-read frees what it still holds.
    sf_store<float, 2> s{};
    for (int i = 0; i < 11; i++)
        *store_push(s) = (float)i;
    sf_cut<float, 2> cut;
    store_cut(s, 9, cut);
    float v;
    ASSERT_TRUE(store_cut_next(cut, &v));
    store_cut_release(cut);
    EXPECT_FALSE(store_cut_next(cut, &v));
    EXPECT_EQ(alive(), expected_alive(s));
    store_release(s);
}

} // namespace
