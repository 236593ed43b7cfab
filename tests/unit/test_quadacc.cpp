#include "helpers.h"

#include <functional>

namespace {

class Quadacc : public HostTest {};

TEST_F(Quadacc, WorkedExamplePlain)
{
    t_object *x = make("quadacc");
    ASSERT_TRUE(x);
    EXPECT_EQ(events(), Lines{});
    testhost::send_list(x, {0, 1});
    EXPECT_EQ(events(), (Lines{O("size", 1)}));
    testhost::send_list(x, {1, 2});
    EXPECT_EQ(events(), (Lines{O("size", 2)}));
    testhost::send_list(x, {2, 5});
    expect_near(sent(), {{"size", 3}, {"max", 2}, {"min", 0}, {"a", 1},
                         {"b", 0}, {"c", 1}, {"err", 0}}, 1e-6);
    testhost::send_list(x, {3, 11});
    EXPECT_EQ(events(), (Lines{O("size", 4), O("max", 3), O("min", 0),
                               O("a", 1.05), O("b", -0.45), O("c", 1.25),
                               O("err", std::sqrt(0.0125))}));
}

// Any creation argument, whatever its type or value, switches to the
// transposed output; none is read, and nothing is posted.
TEST_F(Quadacc, AnyArgumentTransposes)
{
    struct Case {
        Args args;
        bool transposed;
    };
    const Case cases[] = {
        {{}, false}, {{"0"}, true}, {{0}, true}, {{"t"}, true},
        {{-3}, true}, {{1, "x", 2}, true},
    };
    for (const Case &c : cases) {
        t_object *x = make("quadacc", c.args);
        ASSERT_TRUE(x);
        EXPECT_EQ(testhost::outlet_count(x), 8);
        EXPECT_EQ(testhost::extra_inlet_count(x), 0);
        EXPECT_EQ(events(), Lines{});
        points(x, {{0, 1}, {1, 2}});
        events();
        testhost::send_list(x, {2, 5});
        Lines got = events();
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got[1], c.transposed ? O("max", 1) : O("max", 2));
        EXPECT_EQ(got[2], c.transposed ? O("min", -1) : O("min", 0));
        EXPECT_EQ(got[3], c.transposed ? O("a", 2) : O("a", 1));
    }
}

// "clear" does what bang does: nothing without points, otherwise 0 on the
// count only; the next point is the first again.
TEST_F(Quadacc, ClearAndBang)
{
    for (bool by_bang : {true, false}) {
        SCOPED_TRACE(by_bang ? "bang" : "clear");
        t_object *x = make("quadacc");
        auto clear = [&] {
            if (by_bang)
                testhost::send_bang(x);
            else
                testhost::send_message(x, "clear");
        };
        clear();
        EXPECT_EQ(events(), Lines{});
        points(x, {{7, 1}, {8, 2}, {9, 3}});
        events();
        clear();
        EXPECT_EQ(events(), (Lines{O("size", 0)}));
        points(x, {{0, 1}, {1, 2}});
        EXPECT_EQ(events(), (Lines{O("size", 1), O("size", 2)}));
        testhost::send_list(x, {2, 5});
        EXPECT_EQ(events(), (Lines{O("size", 3), O("max", 2), O("min", 0),
                                   O("a", 1), O("b", -0.0), O("c", 1),
                                   O("err", 0)}));
    }
}

// A 32-bit float stops counting at 2^24 while the sums go on. Points on
// y = 1 + x^2 past that, then one more: the fit must find the parabola, which
// it only does with the true count, and the count outlet sends the count as
// the nearest host float. (Two x values until the last point, so the long
// run costs no solves; recorded only around 2^24.)
TEST_F(Quadacc, CountsExactlyPast2To24Points)
{
    t_object *x = make("quadacc");
    const long total = (1L << 24) + (1L << 20);
    t_atom point[2];
    SETFLOAT(&point[0], 0);
    SETFLOAT(&point[1], 0);
    for (long i = 0; i < total - 1; i++) {
        const bool watched = i == (1L << 24) - 1 || i == (1L << 24);
        testhost::set_recording(watched);
        const int px = (int)(i % 2);
        point[0].a_w.w_float = px;
        point[1].a_w.w_float = 1 + px;
        testhost::send_list_atoms(x, 2, point);
        if (watched) {
            EXPECT_EQ(events(), (Lines{O("size", (t_float)(i + 1)),
                                       O("max", 1), O("min", 0)}));
        }
    }
    testhost::set_recording(true);
    testhost::send_list(x, {2, 5});
    expect_near(sent(), {{"size", (t_float)total}, {"max", 2}, {"min", 0},
                         {"a", 1}, {"b", 0}, {"c", 1}, {"err", 0}}, 1e-6);
}

// Feedback: every outlet connected back to the object's inlet, answering
// with a point or a bang, nested a few levels deep. quadacc changes its
// state in one step before it sends anything, so the points it covers are
// exactly those taken since the last clear, in the order the calls began:
// the test keeps that model and checks the object against a fresh one fed
// the same points (up to the rounding the history leaves in the sums).
TEST_F(Quadacc, FeedbackKeepsCountAndSumsInStep)
{
    const char *names[] = {"a", "b", "c", "err", "min", "max", "size"};
    for (int outlet = 0; outlet < 7; outlet++) {
        for (bool answer_bang : {false, true}) {
            SCOPED_TRACE(testing::Message() << names[outlet]
                                            << (answer_bang ? " bang" : " point"));
            t_object *x = make("quadacc");
            std::vector<std::pair<int, int>> model;
            int depth = 0, answers = 0;
            auto point = [&](int px, int py) {
                model.push_back({px, py});
                testhost::send_list(x, {px, py});
            };
            auto bang = [&] {
                model.clear();
                testhost::send_bang(x);
            };
            testhost::connect(x, outlet, [&](t_float) {
                if (depth >= 3 || answers >= 40)
                    return;
                depth++;
                answers++;
                if (answer_bang && answers % 4 == 0)
                    bang();
                else
                    point(answers % 5 - 2, answers % 7);
                depth--;
            });
            for (int i = 0; i < 12; i++)
                point(i % 4, i * i % 9);
            bang();
            for (int i = 0; i < 6; i++)
                point(i % 3 + 10, i);
            testhost::disconnect_all(x);
            testhost::clear_events();

            t_object *fresh = make("quadacc");
            for (const auto &p : model)
                testhost::send_list(fresh, {p.first, p.second});
            testhost::clear_events();
            testhost::send_list(fresh, {100, 3});
            const Lines want = events();
            testhost::send_list(x, {100, 3});
            expect_close_lines(events(), want, 1e-5);
            unmake(fresh);
        }
    }
}

} // namespace
