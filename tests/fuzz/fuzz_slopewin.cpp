// Fuzzes slopewin against its model; the object's source is compiled into
// this file so the invariants can read its record.
#define WINDOW_BLOCK_SHIFT 2
#define WINDOW_CHUNK_SHIFT 2
#include "../../slopewin/slopewin.cpp"

#include "driver.h"

namespace {

struct Target {
    static constexpr const char *name = "slopewin";
    static constexpr int extra_inlets = 1;
    static constexpr bool exact_under_feedback = false;
    static void setup() { slopewin_setup(); }
    using Model = model::FitModel;
    static Model *make_model(const testhost::Args &a, model::Outs &out)
    {
        return new Model(name, false, true, a, out);
    }
    // A point allocates when the window's store needs a block for it, or
    // its sums more room for the capacity.
    static bool allocates(t_object *o, const model::Msg &m)
    {
        return m.kind != model::Msg::List
               || fuzz::window_push_allocates((t_slopewin *)o);
    }
    static void check(t_object *o, const Model *m, const model::History &h)
    {
        t_slopewin *x = (t_slopewin *)o;
        const auto held = fuzz::check_window(x, 2, m);
        fuzz::check_line_sums(window_total(x->window).sums, held, h);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run_one<Target>(data, size);
}
