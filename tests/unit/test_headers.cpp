// Every shared header can be included with every other in one file: both
// fit engines, the window, the store and the rest side by side.
#include "../../common/cumulative.h"
#include "../../common/fitmath.h"
#include "../../common/linefit.h"
#include "../../common/pointwin.h"
#include "../../common/quadfit.h"
#include "../../common/reclaim.h"
#include "../../common/reference.h"
#include "../../common/send.h"
#include "../../common/store.h"
#include "../../common/streamfit.h"
#include "../../common/xrange.h"

#include <gtest/gtest.h>

namespace {

// The two engines' operations are told apart by their namespaces.
struct Sums {
    long double xval, yval;
    long double Ez2, Ey2, Ex2, Ezy, Ezx, Exy, Ex, Ey;
    t_float X_REF, Y_REF;
    int32_t HAS_REF;
};

TEST(SharedHeaders, BothEnginesInOneFile)
{
    Sums quad{}, line{};
    quad.xval = line.xval = 2;
    quad.yval = line.yval = 3;
    quadfit::E_add(&quad);
    linefit::E_add(&line);
    EXPECT_EQ(quad.Ez2, 0); // the first point is the reference
    EXPECT_EQ(line.Ex, 0);
    quad.xval = line.xval = 4;
    quadfit::E_add(&quad);
    linefit::E_add(&line);
    EXPECT_EQ(quad.Ez2, 16); // (4 - 2)^4
    EXPECT_EQ(quad.Ezx, 8);
    EXPECT_EQ(line.Ex2, 4);
}

} // namespace
