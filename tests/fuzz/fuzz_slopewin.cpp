// Fuzzes slopewin against its model: the object's half, with the object's
// source and the checks that read its record (the driver is driver.cpp).
// Blocks of at least 32 points (growing with the capacity as in the
// release build, from 32 instead of 256), so that every run crosses
// blocks, reuses the spare and fails a block's allocation; chunks of 4
// points, so that their windows use the tree of chunks. The directory and
// the tree are made for no more points than an input can send
// (SF_ROOM_LIMIT), so a large capacity costs what it does in the release
// build.
#define STORE_MIN_SHIFT 5
#define WINDOW_CHUNK_SHIFT 2
#include "../../slopewin/slopewin.cpp"

#include "internals.h"

namespace {

using fuzz::View;

// A point allocates when the window's store needs a block for it, or
// its sums room or a page of the tree.
FUZZ_UNINSTRUMENTED bool allocates(t_object *o, bool is_point)
{
    return !is_point || fuzz::window_push_allocates((t_slopewin *)o);
}

// After every message: the store, the memory alive, the counts, the
// x-range and the ends of the window (internals.h).
FUZZ_UNINSTRUMENTED void check_internals_slopewin(t_object *o, const View &v)
{
    fuzz::check_window_message((t_slopewin *)o, 2, v);
}

// Once per input: every point held and the window's sums over them.
FUZZ_UNINSTRUMENTED void check_internals_slopewin_full(t_object *o, const View &v)
{
    t_slopewin *x = (t_slopewin *)o;
    fuzz::check_window_message(x, 2, v);
    const std::vector<fuzz::Pt> held = fuzz::check_window_input(x, v);
    fuzz::check_line_sums(window_total(x->window).sums, held, v.hist);
}

} // namespace

const fuzz::Target fuzz::target = {
    "slopewin", 1, false, fuzz::Target::Line, true, slopewin_setup, allocates, 0,
    check_internals_slopewin, check_internals_slopewin_full};
