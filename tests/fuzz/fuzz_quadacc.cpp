// Fuzzes quadacc against its model; the object's source is compiled into
// this file so the invariants can read its record.
#include "../../quadacc/quadacc.cpp"

#include "driver.h"

namespace {

struct Target {
    static constexpr const char *name = "quadacc";
    static constexpr int extra_inlets = 0;
    // Every point is counted before anything is sent, so the model follows
    // the object through feedback too.
    static constexpr bool exact_under_feedback = true;
    static void setup() { quadacc_setup(); }
    using Model = model::FitModel;
    static Model *make_model(const testhost::Args &a, model::Outs &out)
    {
        return new Model(name, true, false, a, out);
    }
    static void check(t_object *o, const Model *m, const model::History &h)
    {
        t_quadacc *x = (t_quadacc *)o;
        fuzz::check_cumulative(x, *m);
        fuzz::check_quad_sums(x->sums, m->points(), h);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run_one<Target>(data, size);
}
