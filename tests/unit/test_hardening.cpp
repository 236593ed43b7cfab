// Memory ownership: the objects that hold nodes hold exactly one per point
// or value, and the cumulative fits none.
#include "helpers.h"

namespace {

class Hardening : public HostTest {};

struct Holder {
    const char *cls;
    Args create;
    bool points; // fed points; else floats
};

const Holder HOLDERS[] = {
    {"quadwin", {10}, true},
    {"slopewin", {10}, true},
    {"ringkeep", {10}, false},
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

// Every node is the object's: one per point or value held, never more,
// whatever takes them away (eviction, a shrink, clear, deletion).
TEST_F(Hardening, NodesAliveAreExactlyThePointsHeld)
{
    for (const Holder &h : HOLDERS) {
        SCOPED_TRACE(h.cls);
        const long before = testhost::live_node_count();
        t_object *x = make(h.cls, h.create);
        feed(x, h, 25); // full: 15 evicted
        EXPECT_EQ(testhost::live_node_count() - before, 10);
        testhost::send_message(x, "size", {4});
        EXPECT_EQ(testhost::live_node_count() - before, 4);
        testhost::send_message(x, "size", {20});
        feed(x, h, 30);
        EXPECT_EQ(testhost::live_node_count() - before, 20);
        if (h.points)
            testhost::send_bang(x);
        else
            testhost::send_message(x, "clear");
        EXPECT_EQ(testhost::live_node_count() - before, 0);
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
