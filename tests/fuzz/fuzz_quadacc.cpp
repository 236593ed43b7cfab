// Fuzzes quadacc against its model: the object's half, with the object's
// source and the checks that read its record (the driver is driver.cpp).
#include "../../quadacc/quadacc.cpp"

#include "internals.h"

namespace {

using fuzz::View;

// After every message: the counts and the x-range (internals.h).
FUZZ_UNINSTRUMENTED void check_internals_quadacc(t_object *o, const View &v)
{
    fuzz::check_cumulative_message((t_quadacc *)o, v);
}

// Once per input: the running sums against the points since the clear.
FUZZ_UNINSTRUMENTED void check_internals_quadacc_full(t_object *o, const View &v)
{
    t_quadacc *x = (t_quadacc *)o;
    fuzz::check_cumulative_message(x, v);
    const std::vector<fuzz::Pt> pts(v.points, v.points + v.count);
    if (!v.weighted)
        fuzz::check_quad_sums(x->sums, pts, v.hist);
}

} // namespace

// Every point is counted before anything is sent, so the model follows the
// object through feedback too.
const fuzz::Target fuzz::target = {
    "quadacc", 0, true, fuzz::Target::Quad, false, quadacc_setup, nullptr, 0,
    check_internals_quadacc, check_internals_quadacc_full};
