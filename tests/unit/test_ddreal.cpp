// The double-double steps the fits' sums rest on where long double is not
// x87's: products and sums split without error. A build that lets the
// compiler fuse a multiply and an add (-ffp-contract=fast, the default of
// some compilers on ARM) breaks these.
#include "../../common/ddreal.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// p + e == a * b exactly, checked in integers: a and b have 31-bit
// mantissas, so their product has at most 62 bits.
TEST(DoubleDouble, ProductsAreExact)
{
    uint64_t r = 12345;
    for (int i = 0; i < 10000; i++) {
        r = r * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t ka = (1ull << 30) + (r >> 34), kb = (1ull << 30) + ((r >> 3) & ((1ull << 30) - 1));
        const double a = std::ldexp((double)ka, -30), b = std::ldexp((double)kb, -30);
        const sf_dd p = sf_two_prod(a, b);
        // Both parts are whole multiples of 2^-60 below 2^62 * 2^-60.
        const int64_t hi = (int64_t)std::ldexp(p.hi, 60), lo = (int64_t)std::ldexp(p.lo, 60);
        ASSERT_EQ((uint64_t)(hi + lo), ka * kb) << a << " * " << b;
        ASSERT_EQ(p.hi, a * b);
    }
}

// s + e == a + b exactly for terms far apart in size.
TEST(DoubleDouble, SumsAreExact)
{
    const double big = std::ldexp(1.0, 60), small[] = {1, 0.75, -3, std::ldexp(1.0, -40)};
    for (double s : small) {
        const sf_dd t = sf_two_sum(big, s);
        EXPECT_EQ(t.hi, big + s);
        EXPECT_EQ(t.lo, s - (t.hi - big));
        const sf_dd back = (sf_dd(big) + sf_dd(s)) - sf_dd(big);
        EXPECT_EQ((double)back, s);
    }
}

// Division and the round trip through the other operations keep about
// 100 bits: (a / b) * b comes back to a far closer than a double could.
TEST(DoubleDouble, DivisionKeepsTheLowPart)
{
    const sf_dd a = sf_dd(1) / sf_dd(3);
    const sf_dd back = a * sf_dd(3) - sf_dd(1);
    EXPECT_LT(std::fabs((double)back), 1e-30);
    EXPECT_NE(a.lo, 0);
    // A negative zero stays one through a conversion.
    EXPECT_TRUE(std::signbit((double)sf_dd(-0.0)));
    EXPECT_TRUE(std::signbit((float)(sf_dd(-0.0f) * sf_dd(3))));
}

} // namespace
