// Two small pieces of the fit engines' arithmetic: the NaN guard of their
// results and a barrier that keeps the x87 register stack from spilling.
#pragma once

namespace {

// A value that is neither <= 0 nor >= 0 is a NaN; the fits send 0 for it.
inline long double sf_unnan(long double v)
{
    return (v <= 0 || v >= 0) ? v : 0;
}

// Makes the compiler read the record's fields again after this point
// instead of keeping copies of the values just stored in them. Eight 80-bit
// values fill the x87 register stack, so the copies go to the stack: a
// second slow 80-bit store and load for a value the record already holds.
// The arithmetic is unchanged.
inline void sf_reread_fields()
{
#if defined(__GNUC__)
    __asm__ __volatile__("" ::: "memory");
#endif
}

} // namespace
