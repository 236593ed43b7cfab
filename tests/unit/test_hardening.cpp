// Memory ownership: the windows hold exactly one node per point, ringkeep
// its values in blocks of 256 found through a directory, and the cumulative
// fits nothing.
#include "helpers.h"

namespace {

class Hardening : public HostTest {};

struct Holder {
    const char *cls;
    Args create;
    bool points; // fed points; else floats
    long (*alive)(long held); // allocations alive while holding that many
};

long one_per_point(long held) { return held; }
// Up to 256 values from the first on: one block and the directory.
long one_block(long held) { return held ? 2 : 0; }

const Holder HOLDERS[] = {
    {"quadwin", {10}, true, one_per_point},
    {"slopewin", {10}, true, one_per_point},
    {"ringkeep", {10}, false, one_block},
};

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
