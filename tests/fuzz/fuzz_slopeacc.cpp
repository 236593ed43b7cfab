// Fuzzes slopeacc against its model: the object's half, with the object's
// source and the checks that read its record (the driver is driver.cpp).
#include "../../slopeacc/slopeacc.cpp"

#include "internals.h"

namespace {

using fuzz::View;

// After every message: the counts and the x-range (internals.h).
FUZZ_UNINSTRUMENTED void check_internals_slopeacc(t_object *o, const View &v)
{
    fuzz::check_cumulative_message((t_slopeacc *)o, v);
}

// Once per input: the running sums against the points since the clear.
FUZZ_UNINSTRUMENTED void check_internals_slopeacc_full(t_object *o, const View &v)
{
    t_slopeacc *x = (t_slopeacc *)o;
    fuzz::check_cumulative_message(x, v);
    const std::vector<fuzz::Pt> pts(v.points, v.points + v.count);
    if (!v.weighted)
        fuzz::check_line_sums(x->sums, pts, v.hist);
}

} // namespace

// Every point is counted before anything is sent, so the model follows the
// object through feedback too.
const fuzz::Target fuzz::target = {
    "slopeacc", 0, true, fuzz::Target::Line, false, slopeacc_setup, nullptr, 0,
    check_internals_slopeacc, check_internals_slopeacc_full};
