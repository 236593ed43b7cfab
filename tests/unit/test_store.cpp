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

// The same for blocks of any size.
template <class Slot, unsigned S>
long expected_alive_any(const sf_store<Slot, S> &s)
{
    return (long)store_blocks(s) + (s.spare ? 1 : 0) + (s.dir ? 1 : 0);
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
        testhost::run_ticks(1 << 20); // what a large drop left to the clock
        ASSERT_EQ(testhost::live_node_count() - base, expected_alive(s)) << "step " << step;
    }
    store_release(s);
    testhost::run_ticks(1 << 20);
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
    EXPECT_EQ(s.dir_size, store_dir_entries(s, 8));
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


// ---- the test host's clocks ------------------------------------------------
//
// They behave as Pd's scheduler does, which the release clock relies on: a
// tick runs every clock set for a time before its end, in time order (ties
// in the order set), a callback's logical time is its clock's, and a clock
// set again from its own callback for a time inside the tick runs again in
// that tick.

struct Ticker {
    t_clock *clock;
    double delay;     // what the callback sets it again for (< 0: not)
    int again;        // times it sets itself again
    std::vector<double> *log; // logical times it ran at
    int tag;
    std::vector<int> *order;
};

void ticker_tick(void *p)
{
    Ticker *t = (Ticker *)p;
    t->log->push_back(clock_getlogicaltime());
    if (t->order)
        t->order->push_back(t->tag);
    if (t->delay >= 0 && t->again-- > 0)
        clock_delay(t->clock, t->delay);
}

TEST(HostClocks, TicksRunWhatIsDueAsPdDoes)
{
    const double tick = testhost::tick_time();
    EXPECT_DOUBLE_EQ(tick, 64.0 / 44100.0 * 32 * 441 * 1000); // 20480 units
    struct Case {
        const char *name;
        bool samples;  // unit: samples, else milliseconds
        double first, again; // delays
        int ticks_run; // ticks that run it, of 10
        int runs;      // times it runs
    };
    const Case cases[] = {
        // Set again for 0 from its callback: all 5 runs in the first tick.
        {"delay 0, again from the callback", false, 0, 0, 1, 6},
        // One tick of 64 samples: once a tick.
        {"64 samples, again from the callback", true, 0, 64, 6, 6},
        // Less than a tick: twice in some ticks.
        {"1 ms, again from the callback", false, 0, 1, 4, 6},
        // 10 ms = 6.9 ticks: in the seventh tick.
        {"10 ms once", false, 10, -1, 1, 1},
        // 64 samples from a message at a tick's start: the second tick.
        {"64 samples once", true, 64, -1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testhost::run_ticks(1 << 20);
        std::vector<double> log;
        Ticker t{nullptr, c.again, 5, &log, 0, nullptr};
        t.clock = clock_new(&t, (t_method)ticker_tick);
        if (c.samples)
            clock_setunit(t.clock, 1, 1);
        const double start = testhost::logical_time();
        clock_delay(t.clock, c.first);
        EXPECT_EQ(testhost::run_ticks(10), c.ticks_run);
        EXPECT_EQ((int)log.size(), c.runs);
        for (size_t i = 1; i < log.size(); i++) {
            const double d = c.samples ? c.again * tick / 64 : c.again * 32 * 441;
            EXPECT_DOUBLE_EQ(log[i] - log[i - 1], d) << "run " << i;
        }
        if (!log.empty() && c.again < 0) {
            const double at = c.samples ? c.first * tick / 64 : c.first * 32 * 441;
            EXPECT_DOUBLE_EQ(log[0] - start, at);
        }
        clock_free(t.clock);
    }
}

TEST(HostClocks, SoonestFirstTiesInTheOrderSet)
{
    testhost::run_ticks(1 << 20);
    std::vector<double> log;
    std::vector<int> order;
    Ticker t[4];
    const double delays[4] = {0.5, 0.2, 0.5, 0.2};
    for (int i = 0; i < 4; i++) {
        t[i] = Ticker{nullptr, -1, 0, &log, i, &order};
        t[i].clock = clock_new(&t[i], (t_method)ticker_tick);
        clock_delay(t[i].clock, delays[i]);
    }
    clock_unset(t[3].clock);
    clock_delay(t[3].clock, 0.2); // set again: after clock 1
    EXPECT_EQ(testhost::run_ticks(5), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 3, 0, 2}));
    clock_delay(t[0].clock, 3);
    clock_unset(t[0].clock);
    EXPECT_EQ(testhost::run_ticks(5), 0); // nothing set: no tick runs one
    for (Ticker &k : t)
        clock_free(k.clock);
}

// ---- block sizes by capacity -----------------------------------------------

// A store's blocks follow the capacity it was reserved for while empty:
// 256 slots for small ones, about a 64th of the capacity for large ones,
// never more than 512 KB of slots; from 64 KB on, from the system.
TEST_F(Store, BlockSizeFollowsTheCapacity)
{
    struct Case {
        uint64_t capacity;
        uint64_t float_slots, quad_slots;
    };
    const Case cases[] = {
        {1, 256, 256},
        {3, 256, 256},
        {16383, 256, 256}, // 16384 slots with the one coming in
        {16384, 512, 512},
        {1000000, 16384, 16384},
        {uint64_t(1) << 24, 131072, 32768},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        sf_store<float> f{};
        sf_store<Quad> q{};
        ASSERT_TRUE(store_reserve_fifo(f, c.capacity));
        ASSERT_TRUE(store_reserve_fifo(q, c.capacity));
        EXPECT_EQ(store_block_slots(f), c.float_slots);
        EXPECT_EQ(store_block_slots(q), c.quad_slots);
        // The directory holds a full store's blocks and is small.
        EXPECT_GE(f.dir_size, (c.capacity + 1) / c.float_slots + 1);
        EXPECT_EQ(store_block_bytes(f) >= SF_SYSTEM_BYTES, c.float_slots * 4 >= SF_SYSTEM_BYTES);
        EXPECT_LE(f.dir_size * sizeof(void *), 8192u);
        EXPECT_LE(q.dir_size * sizeof(void *), 8192u);
        for (int i = 0; i < 3; i++) {
            *store_push(f) = (float)i;
            *store_push(q) = make_slot<Quad>((uint64_t)i);
        }
        EXPECT_EQ(alive(), 4);
        EXPECT_EQ(store_at(f, f.first + 2), 2.0f);
        store_release(f);
        store_release(q);
    }
}

// A store holding slots keeps its blocks when reserved for another
// capacity; emptied, it takes the size for the next one, and a release
// keeps the size and the capacity for the next push.
TEST_F(Store, AStoreHoldingSlotsKeepsItsBlocks)
{
    sf_store<float> s{};
    ASSERT_TRUE(store_reserve_fifo(s, 10));
    for (int i = 0; i < 300; i++)
        *store_push(s) = (float)i;
    ASSERT_TRUE(store_reserve_fifo(s, 1000000));
    EXPECT_EQ(store_block_slots(s), 256u);
    for (int i = 300; i < 1000; i++)
        *store_push(s) = (float)i;
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(store_at(s, s.first + (uint64_t)i), (float)i);
    store_drop(s, 1000);
    ASSERT_TRUE(store_reserve_fifo(s, 1000000));
    EXPECT_EQ(store_block_slots(s), 16384u);
    store_release(s);
    EXPECT_EQ(alive(), 0);
    // After a release the next push has the directory for that capacity.
    *store_push(s) = 1;
    EXPECT_EQ(store_block_slots(s), 16384u);
    EXPECT_EQ(s.dir_size, store_dir_entries(s, 1000001));
    store_release(s);
}

// A block from the system that cannot be had fails the push like any
// other, and a full large store evicts without allocating.
TEST_F(Store, LargeBlocksFailAndTurnOverLikeSmallOnes)
{
    sf_store<Quad> s{};
    const uint64_t cap = 1000000;
    ASSERT_TRUE(store_reserve_fifo(s, cap));
    ASSERT_GE(store_block_bytes(s), SF_SYSTEM_BYTES);
    const uint64_t slots = store_block_slots(s);
    std::deque<Quad> want;
    for (uint64_t i = 0; i < cap + slots; i++) {
        if (i == slots) { // a block boundary: the next block cannot be had
            const long before = alive();
            testhost::fail_next_allocations(1);
            ASSERT_EQ(store_push(s), nullptr);
            testhost::fail_next_allocations(0);
            ASSERT_EQ(alive(), before);
            ASSERT_EQ(store_count(s), slots);
        }
        *store_push(s) = make_slot<Quad>(i);
        if (store_count(s) > cap)
            store_pop(s);
    }
    const long allocations = testhost::allocation_count();
    for (uint64_t i = 0; i < 3 * slots; i++) {
        *store_push(s) = make_slot<Quad>(i);
        store_pop(s);
    }
    EXPECT_EQ(testhost::allocation_count(), allocations);
    EXPECT_TRUE(same(store_at(s, s.end - 1), make_slot<Quad>(3 * slots - 1)));
    store_release(s);
}

// ---- giving memory back ----------------------------------------------------

// A release of many blocks frees nothing in the message and sets the clock
// once; each later tick gives back one slice of at most 512 KB (in at most
// 64 frees), setting the clock once for the next; the ticks go on until
// nothing is left. Each slice falls in a tick of its own.
template <class S>
void expect_release_in_slices(uint64_t capacity, uint64_t min_slices)
{
    S s{};
    store_reserve_fifo(s, capacity);
    for (uint64_t i = 0; i < capacity; i++)
        std::memset((void *)store_push(s), 1, 1);
    const uint64_t block = store_block_bytes(s);
    const long nodes = testhost::live_node_count();
    const long sets = testhost::clock_set_count();
    store_release(s);
    EXPECT_EQ(testhost::clock_set_count() - sets, 1);
    EXPECT_GE(testhost::live_node_count(), nodes - 1); // the directory, at most
    uint64_t pending = sf_reclaim_pending();
    EXPECT_GE(pending, capacity * sizeof(*store_push(s)) / 2);
    store_release(s);
    int ticks = 0;
    uint64_t slices = 0;
    while (pending > 0) {
        const long before = testhost::live_node_count();
        const long sets_before = testhost::clock_set_count();
        ASSERT_LE(testhost::run_ticks(1), 1);
        ticks++;
        const uint64_t now = sf_reclaim_pending();
        const long freed = before - testhost::live_node_count();
        EXPECT_LE(pending - now, std::max<uint64_t>(RECLAIM_SLICE_BYTES, block));
        EXPECT_LE(freed, (long)RECLAIM_SLICE_COUNT);
        if (now < pending) {
            slices++;
            // The slice's own clock, set once for a later tick.
            EXPECT_EQ(testhost::clock_set_count() - sets_before, now ? 1 : 0);
            EXPECT_GT(freed, 0);
        }
        pending = now;
        ASSERT_LT(ticks, 100000);
    }
    EXPECT_EQ((uint64_t)ticks, slices + 1); // the tick after the message frees nothing
    EXPECT_GE(slices, min_slices);
    EXPECT_EQ(testhost::run_ticks(1 << 20), 0);
}

TEST_F(Store, ReleaseGoesBackOneBoundedSliceATick)
{
    {
        SCOPED_TRACE("256 KB blocks of host floats, 2^22 of them: 16 MB");
        expect_release_in_slices<sf_store<float>>(uint64_t(1) << 22, 32);
    }
    {
        SCOPED_TRACE("512 KB blocks of 16-byte slots, 2^22 of them: 64 MB");
        expect_release_in_slices<sf_store<Quad>>(uint64_t(1) << 22, 128);
    }
    {
        SCOPED_TRACE("32 KB malloc'd blocks, 10^5 slots of 16 bytes");
        expect_release_in_slices<sf_store<Quad>>(100000, 1);
    }
    {
        SCOPED_TRACE("250 blocks of 4 floats: 64 frees a tick");
        expect_release_in_slices<sf_store<float, 2>>(1000, 4);
    }
    EXPECT_EQ(alive(), 0);
}

// A clear of a store of large blocks keeps its directory and one block,
// so that the next push allocates nothing; the rest goes back on the
// clock. A store of small blocks clears as it releases.
TEST_F(Store, ClearKeepsOneLargeBlock)
{
    struct Case {
        uint64_t capacity;
        long kept; // nodes alive once cleared and the clock is done
    };
    for (const Case c : {Case{1000000, 2}, Case{100000, 0}, Case{300, 0}}) {
        SCOPED_TRACE(c.capacity);
        sf_store<float> s{};
        store_reserve_fifo(s, c.capacity);
        for (uint64_t i = 0; i < c.capacity; i++)
            *store_push(s) = (float)i;
        store_clear(s);
        EXPECT_EQ(store_count(s), 0u);
        EXPECT_EQ(alive(), c.kept);
        const long allocations = testhost::allocation_count();
        ASSERT_TRUE(store_reserve_fifo(s, c.capacity));
        *store_push(s) = 7;
        EXPECT_EQ(testhost::allocation_count() - allocations, c.kept ? 0 : 2);
        EXPECT_EQ(store_at(s, s.first), 7.0f);
        store_release(s);
        EXPECT_EQ(alive(), 0);
    }
}

// A drop of many blocks and a cut's blocks go back the same way.
TEST_F(Store, DropsAndCutsGoBackOnTheClock)
{
    sf_store<float> s{};
    const uint64_t cap = 4000000;
    store_reserve_fifo(s, cap);
    for (uint64_t i = 0; i < cap; i++)
        *store_push(s) = (float)i;
    const long held = testhost::live_node_count();
    store_drop(s, cap - 3);
    EXPECT_GE(testhost::live_node_count(), held - 1);
    EXPECT_GT(sf_reclaim_pending(), (cap - 3 - 2 * store_block_slots(s)) * 4);
    testhost::run_ticks(1 << 20);
    EXPECT_EQ(alive(), expected_alive_any(s));
    for (uint64_t i = 0; i < cap; i++)
        *store_push(s) = (float)i;
    sf_cut<float> cut;
    store_cut(s, cap, cut);
    float v;
    uint64_t n = 0;
    while (store_cut_next(cut, &v))
        n++;
    EXPECT_EQ(n, cap);
    EXPECT_GT(sf_reclaim_pending(), 0u);
    EXPECT_EQ(alive(), expected_alive_any(s));
    store_release(s);
}

} // namespace
