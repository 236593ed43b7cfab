// What a fuzzer's two halves share. The object's half (fuzz_OBJ.cpp, built
// with the fuzzer's coverage instrumentation) holds the object's source and
// the checks that read its record; the driver's half (driver.cpp, built
// without it) holds the input decoding, the reference model and the
// comparison of every output. They meet only through these plain types.
#pragma once

#include <cstdint>
#include <string>

#include "m_pd.h"

namespace fuzz {

struct Pt {
    float x, y;
};

// What entered the object's running sums since the last clear: the largest
// |x| and |y| and the number of additions and subtractions.
struct Hist {
    long double max_x = 0, max_y = 0, updates = 0;
};

// Where the model's block store stands (ringkeep): see model::BlockBook.
struct Book {
    uint64_t slots = 0, first = 0, end = 0, dir_size = 0;
    bool spare = false;
    long alive = 0;
};

// What the model knows of the object, for the checks of its record.
// `known` is false where feedback took the object where the model cannot
// follow; then only `hist` is filled (from every point sent).
struct View {
    bool known = false;
    float capacity = 0;
    uint64_t count = 0;
    Hist hist;
    // The cumulative fits: whether a half-life weighted the sums (which
    // then hold other sums than of the points), and the points in them.
    bool weighted = false;
    uint64_t held = 0;
    // The fits, when count > 0: the x-range, the oldest and newest point.
    float min_x = 0, max_x = 0;
    Pt oldest{0, 0}, newest{0, 0};
    // ringkeep, when count > 0: the oldest and newest value; the store.
    float oldest_value = 0, newest_value = 0;
    Book book;
    // Only for the full checks at the end of an input: every point or
    // value held, oldest first.
    const Pt *points = nullptr;
    const float *values = nullptr;
};

struct Target {
    const char *name;
    int extra_inlets;
    // The model still knows the state when messages come back through
    // feedback: true where every message changes the object in one step
    // before anything is sent.
    bool exact_under_feedback;
    enum Kind { Quad, Line, Ring } kind;
    bool window;
    void (*setup)();
    // Whether a message (a point or anything else) will make a node
    // allocation; null: any message may.
    bool (*allocates)(t_object *x, bool is_point);
    unsigned block_min_shift; // the fewest slots of a store's block, as a log2
    // The checks of the object's record: cheap ones after every message,
    // the full ones once at the end of every input.
    void (*check_message)(t_object *x, const View &v);
    void (*check_input)(t_object *x, const View &v);
};

// Defined by the object's half.
extern const Target target;

// Reports a failed check with the messages that led to it, and aborts.
[[noreturn]] void fail(const std::string &what);

} // namespace fuzz

#define FUZZ_CHECK(cond, what)                                               \
    do {                                                                     \
        if (!(cond))                                                         \
            ::fuzz::fail(std::string(what) + " [" #cond "]");                \
    } while (0)
