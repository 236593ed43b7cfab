// Every shared header can be included with every other in one file: both
// fit engines, the window, the store and the rest side by side.
#include "../../common/cumulative.h"
#include "../../common/fitmath.h"
#include "../../common/halflife.h"
#include "../../common/linefit.h"
#include "../../common/pointwin.h"
#include "../../common/quadfit.h"
#include "../../common/reclaim.h"
#include "../../common/reference.h"
#include "../../common/send.h"
#include "../../common/settings.h"
#include "../../common/span.h"
#include "../../common/store.h"
#include "../../common/streamfit.h"

#include <gtest/gtest.h>

namespace {

// The two engines' sums are told apart by their namespaces.
TEST(SharedHeaders, BothEnginesInOneFile)
{
    quadfit::sums quad{};
    linefit::sums line{};
    quadfit::sums_add(quad, 2, 3);
    linefit::sums_add(line, 2, 3);
    EXPECT_EQ(quad.u4, 0); // the first point is the reference
    EXPECT_EQ(line.u, 0);
    quadfit::sums_add(quad, 4, 3);
    linefit::sums_add(line, 4, 3);
    EXPECT_EQ(quad.u4, 16); // (4 - 2)^4
    EXPECT_EQ(quad.u3, 8);
    EXPECT_EQ(line.u2, 4);
}

} // namespace
