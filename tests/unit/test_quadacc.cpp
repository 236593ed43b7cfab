#include "helpers.h"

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

} // namespace
