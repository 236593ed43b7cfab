// The fit engines' arithmetic type, their NaN guard and a barrier that
// keeps the x87 register stack from spilling.
#pragma once

namespace {

// Every sum, solve and residual of the fits is in this type: x87's 80-bit
// extended format on x86, whose 64-bit mantissa holds the products of
// 32-bit floats exactly.
using sf_real = long double;

// A value that is neither <= 0 nor >= 0 is a NaN; the fits send 0 for it.
inline sf_real sf_unnan(sf_real v)
{
    return (v <= 0 || v >= 0) ? v : 0;
}

// Makes the compiler read memory again after this point instead of keeping
// copies of values just stored. Eight 80-bit values fill the x87 register
// stack, so the copies would go to the stack: a second slow 80-bit store
// and load for a value memory already holds. The arithmetic is unchanged.
inline void sf_reread_fields()
{
#if defined(__GNUC__)
    __asm__ __volatile__("" ::: "memory");
#endif
}

} // namespace
