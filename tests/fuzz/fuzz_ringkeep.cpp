// Fuzzes ringkeep against its model; the object's source is compiled into
// this file so the invariants can read its record.
#include "../../ringkeep/ringkeep.cpp"

#include "driver.h"

namespace {

struct Target {
    static constexpr const char *name = "ringkeep";
    static constexpr int extra_inlets = 3;
    static constexpr bool exact_under_feedback = false;
    static void setup() { ringkeep_setup(); }
    using Model = model::RingModel;
    static Model *make_model(const testhost::Args &a, model::Outs &out)
    {
        Model *m = new Model(a, out);
        if (m->created())
            return m;
        delete m;
        return nullptr;
    }
    // The list from head holds SIZE values and ends at tail, within a whole
    // capacity from 1 to 2^24, and every node alive is in it.
    static void check(t_object *o, const Model *m, const model::History &)
    {
        t_ringkeep *x = (t_ringkeep *)o;
        FUZZ_CHECK(x->BUFF_SIZE == std::floor(x->BUFF_SIZE), "capacity is not whole");
        FUZZ_CHECK(x->BUFF_SIZE >= 1 && x->BUFF_SIZE <= 16777216, "capacity out of range");
        FUZZ_CHECK(x->SIZE <= x->BUFF_SIZE, "count above capacity");
        std::vector<float> vals;
        const node *last = x->head;
        for (const node *n = x->head; n; n = n->next) {
            FUZZ_CHECK(vals.size() < (size_t)x->SIZE, "list longer than the count");
            vals.push_back(n->val);
            last = n;
        }
        FUZZ_CHECK((float)vals.size() == x->SIZE, "list shorter than the count");
        if (x->SIZE > 0)
            FUZZ_CHECK(last == x->tail, "tail is not the newest node");
        FUZZ_CHECK(testhost::live_node_count() == (long)vals.size(),
                   "nodes alive that the buffer does not hold");
        if (m) {
            FUZZ_CHECK(x->BUFF_SIZE == m->capacity_value(), "capacity differs from the model");
            const auto &mv = m->values();
            FUZZ_CHECK(mv.size() == vals.size(), "values held differ from the model");
            for (size_t i = 0; i < vals.size(); i++)
                FUZZ_CHECK(std::memcmp(&mv[i], &vals[i], sizeof(float)) == 0,
                           "values held differ from the model");
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run_one<Target>(data, size);
}
