#include "helpers.h"

#include <deque>
#include <functional>
#include <random>

namespace {

const std::string EMPTY = P("ringkeep: buffer is empty");
const std::string NO_INDEX = P("ringkeep: no value at requested index");
const std::string LOWERED =
    E("ringkeep: buffer size lowered to maximum = 16777216");
const std::string NO_MEMORY = E("ringkeep: out of memory - value not stored");
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();
// A negative index so small that count - index rounds back to the count,
// for 32- and 64-bit floats alike.
const double TINY = std::numeric_limits<t_float>::epsilon() / 8;

class Ringkeep : public HostTest {
protected:
    // A new [ringkeep cap] holding `values`, with nothing recorded.
    t_object *holding(double cap, const std::vector<double> &values)
    {
        t_object *x = make("ringkeep", {cap});
        for (double v : values)
            testhost::send_float(x, (t_float)v);
        testhost::clear_events();
        return x;
    }

    static Lines stores(t_object *x, const std::vector<double> &values)
    {
        for (double v : values)
            testhost::send_float(x, (t_float)v);
        return events();
    }

    // The values held, oldest first, as bang sends them.
    static std::vector<t_float> held(t_object *x)
    {
        testhost::clear_events();
        testhost::send_bang(x);
        std::vector<t_float> out;
        for (const auto &e : testhost::take_events()) {
            if (e.kind == testhost::Event::Outlet) {
                EXPECT_EQ(e.outlet, 0);
                out.push_back(e.value);
            } else {
                EXPECT_EQ(show(e), EMPTY);
            }
        }
        return out;
    }

    // Checks from the outside that the count is the number of values held,
    // that they fit in `cap`, and that the capacity is `cap`: the oldest
    // value is at index count - 1 and nothing at index count, and the next
    // float sends min(count + 1, cap) and pushes the oldest out exactly when
    // the buffer is full. Returns the values held before that float.
    static std::vector<t_float> expect_consistent(t_object *x, double cap)
    {
        testhost::disconnect_all(x);
        const std::vector<t_float> before = held(x);
        const double n = (double)before.size();
        EXPECT_LE(n, cap);
        if (!before.empty()) {
            testhost::send_message(x, "get", {n - 1});
            EXPECT_EQ(events(), (Lines{O("retrieved", before.front())}));
        }
        testhost::send_message(x, "get", {n});
        EXPECT_EQ(events(), (Lines{before.empty() ? EMPTY : NO_INDEX}));
        testhost::send_float(x, 12345);
        Lines want{O("size", n < cap ? n + 1 : n)};
        if (n >= cap)
            want.push_back(O("deleted", before.front()));
        EXPECT_EQ(events(), want);
        return before;
    }
};

// ---- creation and capacity -------------------------------------------------

// The capacity: at least 1, a fraction dropped, NaN as 1, above 2^24 lowered
// with a line. Each buffer is filled past its capacity: the count rises to
// the capacity, then the oldest value falls out.
TEST_F(Ringkeep, CapacityFromCreationArgument)
{
    struct Case {
        Args args;
        double cap;
        Lines lines;
    };
    const Case cases[] = {
        {{}, 1, {}},    {{0}, 1, {}},   {{-3}, 1, {}},  {{1}, 1, {}},
        {{3}, 3, {}},   {{2.9}, 2, {}}, {{0.5}, 1, {}}, {{1.99}, 1, {}},
        {{NaN}, 1, {}}, {{-INF}, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " from "
                                        << (c.args.empty() ? NaN : c.args[0].f));
        t_object *x = make("ringkeep", c.args);
        ASSERT_TRUE(x);
        EXPECT_EQ(events(), c.lines);
        EXPECT_EQ(testhost::outlet_count(x), 3);
        EXPECT_EQ(testhost::extra_inlet_count(x), 3);
        Lines want;
        for (int i = 1; i <= c.cap; i++)
            want.push_back(O("size", i));
        want.push_back(O("size", c.cap));
        want.push_back(O("deleted", 1));
        std::vector<double> values;
        for (int i = 1; i <= c.cap + 1; i++)
            values.push_back(i);
        EXPECT_EQ(stores(x, values), want);
        expect_consistent(x, c.cap);
    }
}

// Only a capacity above 2^24 is lowered, from creation or from "size".
TEST_F(Ringkeep, CapacityAboveMaximumIsLoweredWithALine)
{
    struct Case {
        double n;
        bool lowered;
    };
    // 16777217 is no 32-bit float: it reads as 16777216.
    const Case cases[] = {{16777216, false}, {16777218, true},
                          {1e9, true},       {INF, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        const Lines want = c.lowered ? Lines{LOWERED} : Lines{};
        t_object *x = make("ringkeep", {c.n});
        EXPECT_EQ(events(), want);
        testhost::send_message(x, "size", {c.n});
        EXPECT_EQ(events(), want);
        testhost::inlet_float(x, 2, (t_float)c.n);
        EXPECT_EQ(events(), want);
        testhost::send_float(x, 5);
        EXPECT_EQ(events(), (Lines{O("size", 1)}));
    }
}

// The largest capacity holds exactly 2^24 values: the float count still
// reaches it in steps of 1, and the next value pushes the oldest out.
TEST_F(Ringkeep, LargestCapacityHoldsExactly2To24Values)
{
    const double cap = 16777216;
    t_object *x = make("ringkeep", {1e12});
    EXPECT_EQ(events(), (Lines{LOWERED}));
    for (double v = 1; v < cap; v++) {
        testhost::send_float(x, (t_float)v);
        if (std::fmod(v, 65536) == 0)
            testhost::clear_events();
    }
    testhost::clear_events();
    testhost::send_float(x, (t_float)cap);
    EXPECT_EQ(events(), (Lines{O("size", cap)}));
    testhost::send_message(x, "get", {cap - 1});
    testhost::send_message(x, "get", {cap});
    testhost::send_float(x, 0.5);
    testhost::send_message(x, "get", {0});
    testhost::send_message(x, "get", {cap - 1});
    EXPECT_EQ(events(), (Lines{O("retrieved", 1), NO_INDEX, O("size", cap),
                               O("deleted", 1), O("retrieved", 0.5),
                               O("retrieved", 2)}));
    testhost::send_message(x, "clear");
    EXPECT_EQ(events(), (Lines{O("size", 0)}));
    expect_consistent(x, cap);
}

// ---- storing, reading and dumping ------------------------------------------

TEST_F(Ringkeep, CapacityOneReplacesItsValue)
{
    for (const Args &args : {Args{}, Args{0}, Args{-3}}) {
        SCOPED_TRACE(args.empty() ? "no argument" : std::to_string(args[0].f));
        t_object *x = make("ringkeep", args);
        testhost::send_float(x, 7);
        EXPECT_EQ(events(), (Lines{O("size", 1)}));
        testhost::send_float(x, 8);
        EXPECT_EQ(events(), (Lines{O("size", 1), O("deleted", 7)}));
        EXPECT_EQ(held(x), (std::vector<t_float>{8}));
    }
}

TEST_F(Ringkeep, WorkedExample)
{
    t_object *x = make("ringkeep", {3});
    EXPECT_EQ(stores(x, {10, 20, 30, 40}),
              (Lines{O("size", 1), O("size", 2), O("size", 3), O("size", 3),
                     O("deleted", 10)}));
    testhost::send_message(x, "get", {0});
    testhost::send_message(x, "get", {2});
    testhost::send_message(x, "get", {1.7});
    testhost::send_message(x, "get", {3});
    testhost::send_message(x, "get", {-1});
    testhost::send_bang(x);
    EXPECT_EQ(events(), (Lines{O("retrieved", 40), O("retrieved", 20),
                               O("retrieved", 30), NO_INDEX, NO_INDEX,
                               O("retrieved", 20), O("retrieved", 30),
                               O("retrieved", 40)}));
    testhost::send_message(x, "size", {1});
    EXPECT_EQ(events(), (Lines{O("size", 1), O("deleted", 20), O("deleted", 30)}));
    testhost::send_message(x, "get", {0});
    EXPECT_EQ(events(), (Lines{O("retrieved", 40)}));
}

// "get" i counts back from the newest; a fraction acts as its whole part;
// only a negative index so small that count - i rounds to the count reads
// as 0. The second inlet does the same, and nothing is removed.
TEST_F(Ringkeep, GetByIndex)
{
    struct Case {
        double index;
        std::string line;
    };
    const Case cases[] = {
        {0, O("retrieved", 40)},    {1, O("retrieved", 30)},
        {2, O("retrieved", 20)},    {1.7, O("retrieved", 30)},
        {0.3, O("retrieved", 40)},  {2.5, O("retrieved", 20)},
        {2.99, O("retrieved", 20)}, {-TINY, O("retrieved", 40)},
        {3, NO_INDEX},              {-1, NO_INDEX},
        {-0.5, NO_INDEX},           {3.01, NO_INDEX},
        {1e9, NO_INDEX},            {NaN, NO_INDEX},
        {INF, NO_INDEX},            {-INF, NO_INDEX},
    };
    t_object *x = holding(3, {10, 20, 30, 40});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        testhost::send_message(x, "get", {c.index});
        EXPECT_EQ(events(), (Lines{c.line}));
        testhost::inlet_float(x, 1, (t_float)c.index);
        EXPECT_EQ(events(), (Lines{c.line}));
    }
    EXPECT_EQ(held(x), (std::vector<t_float>{20, 30, 40}));
}

// Nothing held: bang and every "get" post the empty line, whatever the
// index, and send nothing.
TEST_F(Ringkeep, EmptyBufferPostsAndSendsNothing)
{
    for (bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "after clear" : "new");
        t_object *x = holding(3, cleared ? std::vector<double>{1, 2}
                                         : std::vector<double>{});
        if (cleared) {
            testhost::send_message(x, "clear");
            EXPECT_EQ(events(), (Lines{O("size", 0)}));
        }
        testhost::send_bang(x);
        for (double i : {0.0, 1.0, -1.0, NaN})
            testhost::send_message(x, "get", {i});
        testhost::inlet_float(x, 1, 0);
        EXPECT_EQ(events(), Lines(6, EMPTY));
        expect_consistent(x, 3);
    }
}

// Bang sends every value held, oldest first, on the left outlet only, also
// after the list has wrapped many times.
TEST_F(Ringkeep, DumpSendsOldestFirst)
{
    t_object *x = holding(4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    testhost::send_bang(x);
    EXPECT_EQ(events(), (Lines{O("retrieved", 7), O("retrieved", 8),
                               O("retrieved", 9), O("retrieved", 10)}));
    testhost::send_bang(x);
    EXPECT_EQ(events().size(), 4u);
}

// ---- resizing and clearing -------------------------------------------------

// "size" n (or a float at the third inlet): a shrink below the count sends
// the new count, then the removed values oldest first; any other size sends
// nothing. Later floats show the new capacity.
TEST_F(Ringkeep, ShrinkAndGrow)
{
    struct Case {
        double cap;
        std::vector<double> values;
        double n;
        Lines lines;
        std::vector<t_float> left;
        double new_cap;
    };
    const std::vector<double> five{1, 2, 3, 4, 5};
    const Case cases[] = {
        {5, five, 2, {O("size", 2), O("deleted", 1), O("deleted", 2), O("deleted", 3)}, {4, 5}, 2},
        {5, five, 4, {O("size", 4), O("deleted", 1)}, {2, 3, 4, 5}, 4},
        {5, five, 2.7, {O("size", 2), O("deleted", 1), O("deleted", 2), O("deleted", 3)}, {4, 5}, 2},
        {5, five, 0, {O("size", 1), O("deleted", 1), O("deleted", 2), O("deleted", 3), O("deleted", 4)}, {5}, 1},
        {5, five, -3, {O("size", 1), O("deleted", 1), O("deleted", 2), O("deleted", 3), O("deleted", 4)}, {5}, 1},
        {5, five, NaN, {O("size", 1), O("deleted", 1), O("deleted", 2), O("deleted", 3), O("deleted", 4)}, {5}, 1},
        {10, {1, 2, 3, 4, 5, 6}, 4, {O("size", 4), O("deleted", 1), O("deleted", 2)}, {3, 4, 5, 6}, 4},
        {3, {10, 20, 30, 40}, 1, {O("size", 1), O("deleted", 20), O("deleted", 30)}, {40}, 1},
        // the count equal to the new size, or below it: nothing is sent
        {5, five, 5, {}, {1, 2, 3, 4, 5}, 5},
        {5, five, 5.5, {}, {1, 2, 3, 4, 5}, 5},
        {10, {1, 2, 3}, 3, {}, {1, 2, 3}, 3},
        {3, {1, 2, 3}, 5, {}, {1, 2, 3}, 5},
        {3, {1}, 2, {}, {1}, 2},
        {3, {}, 1, {}, {}, 1},
    };
    for (const Case &c : cases) {
        for (bool by_inlet : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cap " << c.cap << " holding "
                                            << c.values.size() << ", size "
                                            << c.n << (by_inlet ? " at inlet" : ""));
            t_object *x = holding(c.cap, c.values);
            if (by_inlet)
                testhost::inlet_float(x, 2, (t_float)c.n);
            else
                testhost::send_message(x, "size", {c.n});
            EXPECT_EQ(events(), c.lines);
            EXPECT_EQ(expect_consistent(x, c.new_cap), c.left);
        }
    }
}

// A full buffer of 3 grown to 5 fills up to 5, then pushes the oldest out.
TEST_F(Ringkeep, GrownBufferFillsToTheNewCapacity)
{
    t_object *x = holding(3, {1, 2, 3});
    testhost::send_message(x, "size", {5});
    EXPECT_EQ(events(), Lines{});
    EXPECT_EQ(stores(x, {4, 5, 6}),
              (Lines{O("size", 4), O("size", 5), O("size", 5), O("deleted", 1)}));
}

// "clear" or a bang at the fourth inlet: 0 on the count and nothing else,
// also when empty; the capacity stays.
TEST_F(Ringkeep, Clear)
{
    const std::vector<double> fills[] = {{}, {1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4, 5}};
    for (const auto &values : fills) {
        for (bool by_inlet : {false, true}) {
            SCOPED_TRACE(testing::Message() << values.size() << " stored"
                                            << (by_inlet ? ", at inlet" : ""));
            t_object *x = holding(3, values);
            if (by_inlet)
                testhost::inlet_bang(x, 3);
            else
                testhost::send_message(x, "clear");
            EXPECT_EQ(events(), (Lines{O("size", 0)}));
            testhost::send_bang(x);
            EXPECT_EQ(events(), (Lines{EMPTY}));
            EXPECT_EQ(stores(x, {7, 8, 9, 10}),
                      (Lines{O("size", 1), O("size", 2), O("size", 3),
                             O("size", 3), O("deleted", 7)}));
        }
    }
}

// Each extra inlet does what its message does, and takes only its own kind
// of message: run both on twin buffers and compare everything.
TEST_F(Ringkeep, ExtraInletsActAsTheirMessages)
{
    struct Case {
        const char *name;
        std::function<void(t_object *)> by_message, by_inlet;
    };
    const Case cases[] = {
        {"get 2", [](t_object *x) { testhost::send_message(x, "get", {2}); },
         [](t_object *x) { testhost::inlet_float(x, 1, 2); }},
        {"get 7", [](t_object *x) { testhost::send_message(x, "get", {7}); },
         [](t_object *x) { testhost::inlet_float(x, 1, 7); }},
        {"size 4", [](t_object *x) { testhost::send_message(x, "size", {4}); },
         [](t_object *x) { testhost::inlet_float(x, 2, 4); }},
        {"size 8", [](t_object *x) { testhost::send_message(x, "size", {8}); },
         [](t_object *x) { testhost::inlet_float(x, 2, 8); }},
        {"clear", [](t_object *x) { testhost::send_message(x, "clear"); },
         [](t_object *x) { testhost::inlet_bang(x, 3); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *a = holding(6, {1, 2, 3, 4, 5, 6});
        t_object *b = holding(6, {1, 2, 3, 4, 5, 6});
        c.by_message(a);
        const Lines want = events();
        c.by_inlet(b);
        EXPECT_EQ(events(), want);
        EXPECT_EQ(stores(b, {7, 8}), stores(a, {7, 8}));
        EXPECT_EQ(held(b), held(a));
    }
    t_object *x = holding(6, {1, 2});
    testhost::inlet_bang(x, 1);
    testhost::inlet_bang(x, 2);
    testhost::inlet_float(x, 3, 1);
    const Lines got = events();
    ASSERT_EQ(got.size(), 3u);
    for (const std::string &line : got)
        EXPECT_EQ(line.rfind("error: ", 0), 0u) << line;
    EXPECT_EQ(held(x), (std::vector<t_float>{1, 2}));
}

// "get" and "size" need their number: the host refuses them, so the object
// never sees them.
TEST_F(Ringkeep, GetAndSizeWithoutNumberAreRefused)
{
    t_object *x = holding(3, {1, 2, 3});
    for (const char *sel : {"get", "size"}) {
        for (const Args &args : {Args{}, Args{"a"}}) {
            SCOPED_TRACE(sel);
            testhost::send_message(x, sel, args);
            const Lines got = events();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].rfind("error: ", 0), 0u) << got[0];
            EXPECT_NE(got[0].find(std::string("'") + sel + "'"),
                      std::string::npos) << got[0];
        }
    }
    EXPECT_EQ(expect_consistent(x, 3), (std::vector<t_float>{1, 2, 3}));
}

// The values are kept 256 to a block. A value that needs memory it cannot
// have (the directory and first block of an empty buffer, or a new block):
// one line, the value is not stored, nothing is sent, and the buffer goes on
// as before. A value that fits in the blocks held needs no memory.
TEST_F(Ringkeep, AllocationFailureStoresNothing)
{
    struct Case {
        const char *name;
        double cap;
        int stored;
        bool cleared; // after storing
        bool allocates;
    };
    const Case cases[] = {
        {"empty", 3, 0, false, true},
        {"cleared", 3, 2, true, true},
        {"a block full", 300, 256, false, true},
        {"two blocks full", 1000, 512, false, true},
        {"full, its first block turning over", 256, 256, false, true},
        {"within a block", 3, 2, false, false},
        {"full, within a block", 3, 3, false, false},
        {"full, reusing the block it emptied", 256, 600, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values;
        for (int i = 0; i < c.stored; i++)
            values.push_back(i);
        t_object *x = holding(c.cap, values);
        std::vector<t_float> want;
        for (size_t i = values.size() - std::min(values.size(), (size_t)c.cap);
             i < values.size(); i++)
            want.push_back((t_float)values[i]);
        if (c.cleared) {
            testhost::send_message(x, "clear");
            testhost::clear_events();
            want.clear();
        }
        const long allocations = testhost::allocation_count();
        testhost::fail_next_allocations(1);
        testhost::send_float(x, 9);
        testhost::fail_next_allocations(0);
        EXPECT_EQ(testhost::allocation_count(), allocations);
        if (c.allocates) {
            EXPECT_EQ(events(), (Lines{NO_MEMORY}));
        } else {
            const double n = (double)want.size();
            Lines lines{O("size", n < c.cap ? n + 1 : n)};
            if (n >= c.cap) {
                lines.push_back(O("deleted", want.front()));
                want.erase(want.begin());
            }
            EXPECT_EQ(events(), lines);
            want.push_back(9);
        }
        EXPECT_EQ(expect_consistent(x, c.cap), want);
        unmake(x);
    }
}

// A large buffer's memory goes back on the scheduler's ticks after a clear,
// but for its directory and one block from the system, which the first
// value after the clear takes without allocating; deletion leaves nothing.
TEST_F(Ringkeep, ClearOfALargeBufferKeepsOneBlockForTheNextValue)
{
    testhost::run_ticks(1 << 20);
    const long empty = testhost::live_node_count();
    t_object *x = make("ringkeep", {1000000});
    for (int i = 0; i < 1000000; i++)
        testhost::send_float(x, (t_float)i);
    if (testhost::live_node_count() == empty) {
        testhost::clear_events();
        GTEST_SKIP() << "the objects' memory is not counted in this build";
    }
    EXPECT_GT(testhost::live_node_count() - empty, 60);
    testhost::send_message(x, "clear");
    testhost::run_ticks(1 << 20);
    EXPECT_EQ(testhost::live_node_count() - empty, 2);
    testhost::clear_events();
    const long allocations = testhost::allocation_count();
    testhost::send_float(x, 5);
    EXPECT_EQ(testhost::allocation_count(), allocations);
    testhost::send_message(x, "get", {0});
    EXPECT_EQ(events(), (Lines{O("size", 1), O("retrieved", 5)}));
    unmake(x);
    testhost::run_ticks(1 << 20);
    EXPECT_EQ(testhost::live_node_count(), empty);
}

// A full buffer allocates nothing per value; a clear gives back everything,
// a shrink all but what the values left need.
TEST_F(Ringkeep, MemoryFollowsTheValuesHeld)
{
    for (double cap : {1.0, 3.0, 256.0, 257.0, 5000.0}) {
        SCOPED_TRACE(cap);
        const long empty = testhost::live_node_count();
        t_object *x = make("ringkeep", {cap});
        for (int i = 0; i < (int)cap + 600; i++)
            testhost::send_float(x, (t_float)i);
        const long allocations = testhost::allocation_count();
        const long alive = testhost::live_node_count();
        for (int i = 0; i < 3000; i++)
            testhost::send_float(x, (t_float)i);
        EXPECT_EQ(testhost::allocation_count(), allocations);
        EXPECT_EQ(testhost::live_node_count(), alive);
        // The values, a spare block and the directory.
        EXPECT_LE(alive - empty, (long)std::ceil(cap / 256) + 3);
        testhost::send_message(x, "size", {2});
        // One or two blocks, the spare, the directory, once the clock has
        // given back the blocks the values dropped were in.
        testhost::run_ticks(1 << 20);
        EXPECT_LE(testhost::live_node_count() - empty, 4);
        testhost::send_message(x, "clear");
        testhost::run_ticks(1 << 20);
        EXPECT_EQ(testhost::live_node_count(), empty);
        testhost::clear_events();
        unmake(x);
    }
}

// A buffer driven by a long random run of every message, without feedback,
// against a plain double-ended queue that keeps the documented behaviour:
// every output, its outlet and its order, and every console line.
TEST_F(Ringkeep, RandomRunMatchesReference)
{
    struct Reference {
        std::deque<t_float> q;
        t_float cap = 1;
        Lines out;
        static t_float capacity(t_float n)
        {
            if (!(n >= 1))
                return 1;
            return std::floor(std::fmin(n, 16777216.0f));
        }
        void store(t_float f)
        {
            const bool full = (t_float)q.size() >= cap;
            out.push_back(O("size", full ? q.size() : q.size() + 1));
            q.push_back(f);
            if (full) {
                out.push_back(O("deleted", q.front()));
                q.pop_front();
            }
        }
        void get(t_float i)
        {
            if (q.empty())
                return out.push_back(EMPTY);
            const t_float countme = (t_float)q.size() - i;
            if (!(countme > 0 && countme <= (t_float)q.size()))
                return out.push_back(NO_INDEX);
            out.push_back(O("retrieved", q[(size_t)std::ceil(countme) - 1]));
        }
        void dump()
        {
            if (q.empty())
                return out.push_back(EMPTY);
            for (t_float v : q)
                out.push_back(O("retrieved", v));
        }
        void size(t_float n)
        {
            cap = capacity(n);
            if ((t_float)q.size() <= cap)
                return;
            out.push_back(O("size", cap));
            while ((t_float)q.size() > cap) {
                out.push_back(O("deleted", q.front()));
                q.pop_front();
            }
        }
        void clear()
        {
            q.clear();
            out.push_back(O("size", 0));
        }
    };

    std::mt19937 rng(20261222);
    auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const t_float indices[] = {0, 1, 2, 1.5f, 0.25f, -1, (t_float)-TINY, 7, 12, 30, (t_float)NaN};
    const t_float sizes[] = {1, 2, 3, 5, 8, 13, 4.5f, 0, -2, (t_float)NaN, 40};
    for (int run = 0; run < 20; run++) {
        const t_float start = sizes[uniform(0, 10)];
        t_object *x = make("ringkeep", {start});
        Reference ref;
        ref.cap = Reference::capacity(start);
        for (int step = 0; step < 400; step++) {
            const int what = uniform(0, 99);
            if (what < 50) {
                const t_float f = (t_float)uniform(-100, 100) / 4;
                ref.store(f);
                testhost::send_float(x, f);
            } else if (what < 70) {
                const t_float i = indices[uniform(0, 10)];
                ref.get(i);
                if (uniform(0, 1))
                    testhost::inlet_float(x, 1, i);
                else
                    testhost::send_message(x, "get", {i});
            } else if (what < 80) {
                ref.dump();
                testhost::send_bang(x);
            } else if (what < 95) {
                const t_float n = sizes[uniform(0, 10)];
                ref.size(n);
                if (uniform(0, 1))
                    testhost::inlet_float(x, 2, n);
                else
                    testhost::send_message(x, "size", {n});
            } else {
                ref.clear();
                if (uniform(0, 1))
                    testhost::inlet_bang(x, 3);
                else
                    testhost::send_message(x, "clear");
            }
        }
        EXPECT_EQ(events(), ref.out) << "run " << run;
        expect_consistent(x, ref.cap);
        unmake(x);
    }
}

// ---- feedback ----------------------------------------------------------------

// An answer an outlet sends back into the object, as a connection in a
// patch would: at most `times` times, never nested deeper than `depth`.
struct Feedback {
    int outlet;
    std::function<void(t_object *, t_float)> answer;
    int times = 1000;
    int depth = 3;
};

void feed_back(t_object *x, const Feedback &fb, int *answers)
{
    auto level = std::make_shared<int>(0);
    testhost::connect(x, fb.outlet, [=](t_float v) {
        if (*level >= fb.depth || *answers >= fb.times)
            return;
        ++*level;
        ++*answers;
        fb.answer(x, v);
        --*level;
    });
}

void store(t_object *x, t_float v) { testhost::send_float(x, v); }
void clear(t_object *x, t_float) { testhost::send_message(x, "clear"); }
void dump(t_object *x, t_float) { testhost::send_bang(x); }
std::function<void(t_object *, t_float)> store_value(t_float v)
{
    return [v](t_object *x, t_float) { testhost::send_float(x, v); };
}
std::function<void(t_object *, t_float)> resize(t_float n)
{
    return [n](t_object *x, t_float) { testhost::send_message(x, "size", {n}); };
}

enum { RETRIEVED, DELETED, SIZE };

// Feedback in each handler that sends: the exact outputs, what is held
// afterwards, and that count and capacity still agree with the nodes. A
// dump stops once the buffer changes under it; a float or a shrink makes
// its change in one step, so a nested message meets a whole buffer.
TEST_F(Ringkeep, FeedbackCases)
{
    struct Case {
        const char *name;
        double cap;
        std::vector<double> values;
        Feedback fb;
        std::function<void(t_object *)> trigger;
        Lines lines;
        std::vector<t_float> left;
        double new_cap;
    };
    auto bang = [](t_object *x) { testhost::send_bang(x); };
    auto put = [](t_float v) {
        return [v](t_object *x) { testhost::send_float(x, v); };
    };
    auto shrink = [](t_float n) {
        return [n](t_object *x) { testhost::send_message(x, "size", {n}); };
    };
    auto clear_it = [](t_object *x) { testhost::send_message(x, "clear"); };
    const Case cases[] = {
        {"dump clears", 3, {1, 2, 3}, {RETRIEVED, clear}, bang,
         {O("retrieved", 1), O("size", 0)}, {}, 3},
        {"dump stores what it sends, full", 3, {1, 2, 3}, {RETRIEVED, store}, bang,
         {O("retrieved", 1), O("size", 3), O("deleted", 1)}, {2, 3, 1}, 3},
        {"dump stores what it sends, filling", 9, {1, 2, 3}, {RETRIEVED, store}, bang,
         {O("retrieved", 1), O("size", 4)}, {1, 2, 3, 1}, 9},
        {"dump shrinks", 5, {1, 2, 3, 4}, {RETRIEVED, resize(2)}, bang,
         {O("retrieved", 1), O("size", 2), O("deleted", 1), O("deleted", 2)}, {3, 4}, 2},
        {"dump grows", 5, {1, 2, 3}, {RETRIEVED, resize(9)}, bang,
         {O("retrieved", 1), O("retrieved", 2), O("retrieved", 3)}, {1, 2, 3}, 9},
        {"dump dumps", 5, {1, 2}, {RETRIEVED, dump, 1000, 1}, bang,
         {O("retrieved", 1), O("retrieved", 1), O("retrieved", 2), O("retrieved", 2),
          O("retrieved", 1), O("retrieved", 2)},
         {1, 2}, 5},
        {"pushed-out value stored again", 2, {1, 2}, {DELETED, store}, put(3),
         {O("size", 2), O("deleted", 1), O("size", 2), O("deleted", 2), O("size", 2),
          O("deleted", 3), O("size", 2), O("deleted", 1)}, {2, 3}, 2},
        {"pushed-out value clears", 1, {1}, {DELETED, clear}, put(2),
         {O("size", 1), O("deleted", 1), O("size", 0)}, {}, 1},
        {"count of a store stores", 2, {}, {SIZE, store_value(50), 1}, put(1),
         {O("size", 1), O("size", 1)}, {50, 1}, 2},
        {"count of a store stores, full", 2, {1, 2}, {SIZE, store_value(50), 1}, put(3),
         {O("size", 2), O("size", 2), O("deleted", 1), O("deleted", 2)}, {50, 3}, 2},
        {"count of a store shrinks", 3, {1, 2}, {SIZE, resize(1), 1}, put(3),
         {O("size", 3), O("size", 1), O("deleted", 1), O("deleted", 2)}, {3}, 1},
        {"count of a store clears", 3, {1, 2, 3}, {SIZE, clear, 1}, put(4),
         {O("size", 3), O("size", 0)}, {4}, 3},
        {"count of a shrink clears", 5, {1, 2, 3, 4, 5}, {SIZE, clear, 1}, shrink(2),
         {O("size", 2), O("size", 0), O("deleted", 1), O("deleted", 2), O("deleted", 3)},
         {}, 2},
        {"count of a shrink shrinks", 5, {1, 2, 3, 4, 5}, {SIZE, resize(1), 1}, shrink(3),
         {O("size", 3), O("size", 1), O("deleted", 3), O("deleted", 4), O("deleted", 1),
          O("deleted", 2)}, {5}, 1},
        {"shrink's values shrink", 5, {1, 2, 3, 4, 5}, {DELETED, resize(1)}, shrink(3),
         {O("size", 3), O("deleted", 1), O("size", 1), O("deleted", 3), O("deleted", 4),
          O("deleted", 2)}, {5}, 1},
        {"shrink's values clear", 5, {1, 2, 3, 4, 5}, {DELETED, clear}, shrink(2),
         {O("size", 2), O("deleted", 1), O("size", 0), O("deleted", 2), O("size", 0),
          O("deleted", 3), O("size", 0)}, {}, 2},
        {"shrink's values stored again", 5, {1, 2, 3, 4, 5}, {DELETED, store, 1000, 1},
         shrink(2),
         {O("size", 2), O("deleted", 1), O("size", 2), O("deleted", 4), O("deleted", 2),
          O("size", 2), O("deleted", 5), O("deleted", 3), O("size", 2), O("deleted", 1)},
         {2, 3}, 2},
        {"count of a clear stores", 3, {1, 2}, {SIZE, store_value(7), 1}, clear_it,
         {O("size", 0), O("size", 1)}, {7}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *x = holding(c.cap, c.values);
        int answers = 0;
        feed_back(x, c.fb, &answers);
        c.trigger(x);
        EXPECT_EQ(events(), c.lines);
        EXPECT_EQ(expect_consistent(x, c.new_cap), c.left);
    }
}

// A shrink across several blocks of 256 values whose values, once out,
// empty the buffer or shrink it again: every value it dropped still goes
// out, oldest first, after what the answer sent, and what is left agrees.
TEST_F(Ringkeep, LargeShrinkFedBack)
{
    struct Case {
        const char *name;
        int held, keep;
        double again; // the answer: "size again", or clear when 0
    };
    const Case cases[] = {
        {"clear", 1000, 300, 0},
        {"clear, a block boundary kept", 768, 256, 0},
        {"shrunk again past the shared block", 1000, 300, 1},
        {"shrunk again within it", 1000, 300, 250},
        {"down to two, shrunk again across a boundary", 513, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values;
        for (int i = 0; i < c.held; i++)
            values.push_back(i);
        t_object *x = holding(c.held, values);
        int answers = 0;
        feed_back(x, {DELETED, c.again ? resize((t_float)c.again) : clear, 1}, &answers);
        testhost::send_message(x, "size", {(double)c.keep});
        const int dropped = c.held - c.keep;
        Lines want{O("size", c.keep), O("deleted", 0)};
        std::vector<t_float> left;
        if (c.again) {
            const int second = c.keep - (int)c.again;
            want.push_back(O("size", c.again));
            for (int i = 0; i < second; i++)
                want.push_back(O("deleted", dropped + i));
            for (int i = dropped + second; i < c.held; i++)
                left.push_back((t_float)i);
        } else {
            want.push_back(O("size", 0));
        }
        for (int i = 1; i < dropped; i++)
            want.push_back(O("deleted", i));
        EXPECT_EQ(events(), want);
        EXPECT_EQ(expect_consistent(x, c.again ? c.again : c.keep), left);
        unmake(x);
    }
}

// Every outlet answering with every message, nested up to three deep,
// while a run of every message goes in: afterwards the count, the capacity
// and the nodes still agree. Under AddressSanitizer this also shows that no
// freed node is read or freed again.
TEST_F(Ringkeep, FeedbackKeepsCountAndNodesInStep)
{
    // "size" sets the capacity before anything else, so the capacity is the
    // one the last "size" to begin asked for.
    double cap = 4;
    auto size_to = [&cap](t_object *x, double n) {
        cap = n;
        testhost::send_message(x, "size", {n});
    };
    int turn = 0;
    const std::pair<const char *, std::function<void(t_object *, t_float)>> answers[] = {
        {"store", store},
        {"clear", clear},
        {"dump", dump},
        {"get", [](t_object *x, t_float v) { testhost::send_message(x, "get", {v}); }},
        {"size", [&](t_object *x, t_float) { size_to(x, turn++ % 3 + 1); }},
        {"mixed", [&](t_object *x, t_float v) {
             switch (turn++ % 6) {
             case 0: testhost::send_float(x, v + 1); break;
             case 1: size_to(x, turn % 4 + 1); break;
             case 2: testhost::send_bang(x); break;
             case 3: testhost::inlet_bang(x, 3); break;
             case 4: testhost::inlet_float(x, 1, (t_float)(turn % 3)); break;
             default: testhost::send_float(x, v - 1); break;
             }
         }},
    };
    const char *outlets[] = {"retrieved", "deleted", "size"};
    for (int outlet : {RETRIEVED, DELETED, SIZE}) {
        for (const auto &a : answers) {
            SCOPED_TRACE(testing::Message() << outlets[outlet] << " answers " << a.first);
            t_object *x = make("ringkeep", {4});
            cap = 4;
            int count = 0;
            feed_back(x, {outlet, a.second, 60, 3}, &count);
            for (int i = 0; i < 40; i++) {
                testhost::send_float(x, (t_float)i);
                if (i % 7 == 3)
                    testhost::send_bang(x);
                if (i % 9 == 5)
                    size_to(x, i % 2 ? 2 : 6);
                if (i % 11 == 8)
                    testhost::send_message(x, "clear");
            }
            testhost::clear_events();
            expect_consistent(x, cap);
            unmake(x);
        }
    }
}

// A dump whose every value comes back in would run forever if it walked on
// to the values it is being sent: it stops at the first change.
TEST_F(Ringkeep, DumpFedBackStopsAtTheFirstChange)
{
    for (double cap : {3.0, 100.0}) {
        SCOPED_TRACE(cap);
        t_object *x = holding(cap, {1, 2, 3});
        int answers = 0;
        feed_back(x, {RETRIEVED, store, 100000, 1}, &answers);
        testhost::send_bang(x);
        EXPECT_EQ(answers, 1);
        testhost::disconnect_all(x);
        testhost::clear_events();
        const std::vector<t_float> want =
            cap == 3 ? std::vector<t_float>{2, 3, 1} : std::vector<t_float>{1, 2, 3, 1};
        EXPECT_EQ(expect_consistent(x, cap), want);
    }
}

} // namespace
