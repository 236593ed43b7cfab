// Memory ownership: what the objects hold is bounded by the points or values
// they hold and all goes back on clear and deletion; a full window takes
// no memory per point; the cumulative fits allocate nothing.
#include "helpers.h"

#include "../../common/pointwin.h"

namespace {

class Hardening : public HostTest {};

struct Holder {
    const char *cls;
    Args create;
    bool points; // fed points; else floats
    long (*alive)(long held); // allocations alive while holding that many
};

// Up to 256 values from the first on: one block and the directory.
long one_block(long held) { return held ? 2 : 0; }

const Holder HOLDERS[] = {
    {"ringkeep", {10}, false, one_block},
};

const char *const WINDOWS[] = {"quadwin", "slopewin"};
// Points per block of the windows' store.
constexpr long WINDOW_BLOCK = 256;

// What a window of `capacity` holds besides its store, at most: the
// front's suffixes and, for more than a chunk, the tree's pages and their
// list.
long window_extra(long capacity)
{
    const uint64_t leaves = window_leaves_for((uint64_t)capacity);
    return 1 + (leaves ? 1 + (long)window_pages_for(leaves) : 0);
}

void feed(t_object *x, const Holder &h, int n)
{
    for (int i = 0; i < n; i++) {
        if (h.points)
            testhost::send_list(x, {i, i % 3});
        else
            testhost::send_float(x, (t_float)i);
    }
}

// Every allocation is the object's, as many as the points or values held
// need, never more, whatever takes them away (eviction, a shrink, clear,
// deletion).
TEST_F(Hardening, NodesAliveAreExactlyThePointsHeld)
{
    for (const Holder &h : HOLDERS) {
        SCOPED_TRACE(h.cls);
        const long before = testhost::live_node_count();
        t_object *x = make(h.cls, h.create);
        feed(x, h, 25); // full: 15 evicted
        EXPECT_EQ(testhost::live_node_count() - before, h.alive(10));
        testhost::send_message(x, "size", {4});
        EXPECT_EQ(testhost::live_node_count() - before, h.alive(4));
        testhost::send_message(x, "size", {20});
        feed(x, h, 30);
        EXPECT_EQ(testhost::live_node_count() - before, h.alive(20));
        if (h.points)
            testhost::send_bang(x);
        else
            testhost::send_message(x, "clear");
        EXPECT_EQ(testhost::live_node_count() - before, h.alive(0));
        feed(x, h, 25); // full again, then deleted while full
        testhost::clear_events();
        unmake(x);
        EXPECT_EQ(testhost::live_node_count() - before, 0);
    }
}

// A window holds one block per 256 points it holds (and the one its points
// straddle), a spare block, a directory and what its sums need for its
// capacity, whatever took points away; it gives every block back on clear,
// and everything on deletion.
TEST_F(Hardening, WindowMemoryFollowsThePointsHeld)
{
    for (const char *cls : WINDOWS) {
        SCOPED_TRACE(cls);
        const long before = testhost::live_node_count();
        auto most = [](long held) {
            return held / WINDOW_BLOCK + 2 + 2 + window_extra(held);
        };
        t_object *x = make(cls, {1000});
        feed(x, Holder{cls, {}, true, nullptr}, 2500); // full: 1500 evicted
        EXPECT_LE(testhost::live_node_count() - before, most(1000));
        testhost::send_message(x, "size", {4});
        EXPECT_LE(testhost::live_node_count() - before, most(4));
        testhost::send_message(x, "size", {2000});
        feed(x, Holder{cls, {}, true, nullptr}, 3000);
        EXPECT_LE(testhost::live_node_count() - before, most(2000));
        testhost::send_message(x, "clear");
        // Only the directory and the sums' memory for its capacity stay.
        EXPECT_LE(testhost::live_node_count() - before, 1 + window_extra(2000));
        feed(x, Holder{cls, {}, true, nullptr}, 2500); // full again, then deleted
        testhost::clear_events();
        unmake(x);
        EXPECT_EQ(testhost::live_node_count() - before, 0);
    }
}

// Once a window is full and has gone round its store once, a point takes
// no memory: the block its oldest points left is the next one it fills.
TEST_F(Hardening, FullWindowAllocatesNothingPerPoint)
{
    for (const char *cls : WINDOWS) {
        for (double capacity : {3.0, 256.0, 1000.0}) {
            SCOPED_TRACE(testing::Message() << cls << " " << capacity);
            t_object *x = make(cls, {capacity});
            feed(x, Holder{cls, {}, true, nullptr}, (int)capacity + 2 * WINDOW_BLOCK);
            const long before = testhost::allocation_count();
            feed(x, Holder{cls, {}, true, nullptr}, 5000);
            EXPECT_EQ(testhost::allocation_count(), before);
            testhost::clear_events();
            unmake(x);
        }
    }
}

// A large window or ringkeep lets go of its memory on clear and on
// deletion without giving any of it back in the message: the clock is set
// once, and each later scheduler tick gives back one slice of at most
// RECLAIM_SLICE_BYTES (or one block, when larger) until nothing is left.
TEST_F(Hardening, LargeReleasesGoBackASliceATick)
{
    const Holder big[] = {{"quadwin", {300000}, true, nullptr},
                          {"slopewin", {300000}, true, nullptr},
                          {"ringkeep", {300000}, false, nullptr}};
    for (const Holder &h : big) {
        SCOPED_TRACE(h.cls);
        testhost::run_ticks(1 << 20);
        const long before = testhost::live_node_count();
        t_object *x = make(h.cls, h.create);
        for (bool by_deletion : {false, true}) {
            SCOPED_TRACE(by_deletion ? "deletion" : "clear");
            feed(x, h, 300000);
            const long held = testhost::live_node_count() - before;
            const long long held_bytes = testhost::live_node_bytes();
            EXPECT_GT(held, 20);
            const long sets = testhost::clock_set_count();
            if (by_deletion) {
                testhost::clear_events();
                unmake(x);
            } else if (h.points) {
                testhost::send_bang(x);
            } else {
                testhost::send_message(x, "clear");
            }
            EXPECT_EQ(testhost::clock_set_count() - sets, 1);
            // Nothing given back in the message but a small directory (and
            // on deletion the windows' front, their list of tree pages and
            // the directory their clear kept).
            const long small = h.points && by_deletion ? 3 : 0;
            EXPECT_GE(testhost::live_node_count() - before, held - 1 - small);
            long long bytes = testhost::live_node_bytes();
            EXPECT_GT(bytes, 300000LL * 4);
            int slices = 0;
            // The clock is set a tick and a hair ahead: the tick that
            // follows the message gives back nothing.
            EXPECT_EQ(testhost::run_ticks(1), 0);
            EXPECT_EQ(testhost::live_node_bytes(), bytes);
            for (int tick = 0; testhost::run_ticks(1) && tick < 1000; tick++) {
                const long long now = testhost::live_node_bytes();
                // 512 KB a tick at the most (reclaim.h)
                EXPECT_LE(bytes - now, 512LL << 10);
                slices += now < bytes;
                bytes = now;
            }
            EXPECT_GE(slices, (held_bytes + (512LL << 10) - 1) / (512LL << 10));
            testhost::run_ticks(1 << 20);
            // A clear keeps at most the directory and, for blocks from the
            // system, one of them for the next point; a window also its
            // front and its tree.
            EXPECT_LE(testhost::live_node_count() - before,
                      by_deletion ? 0 : (h.points ? 3 + window_extra(300000) : 2));
        }
    }
}

// The cumulative fits keep no nodes at all.
TEST_F(Hardening, CumulativeFitsAllocateNothing)
{
    for (const char *cls : {"quadacc", "slopeacc"}) {
        SCOPED_TRACE(cls);
        const long before = testhost::allocation_count();
        t_object *x = make(cls);
        for (int i = 0; i < 100; i++)
            testhost::send_list(x, {i, i * i});
        testhost::send_bang(x);
        testhost::clear_events();
        unmake(x);
        EXPECT_EQ(testhost::allocation_count(), before);
    }
}

} // namespace
