// Fuzzes ringkeep against its model; the object's source is compiled into
// this file so the invariants can read its record, with blocks of 4 values
// instead of 256, so that short runs cross block boundaries all the time.
#define RINGKEEP_BLOCK_SHIFT 2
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
        Model *m = new Model(a, out, ring_store::SLOTS);
        if (m->created())
            return m;
        delete m;
        return nullptr;
    }
    // The store holds SIZE values, within a whole capacity from 1 to 2^24;
    // its directory is a power of two that finds every block held; no cut
    // still pins a block once a message is over; everything alive is a
    // block held, the spare or the directory. With the model: the values,
    // the capacity, and where the store stands and what it has allocated,
    // which say when a value needs memory (and fails without it).
    static void check(t_object *o, const Model *m, const model::History &)
    {
        t_ringkeep *x = (t_ringkeep *)o;
        const ring_store &s = x->vals;
        FUZZ_CHECK(x->BUFF_SIZE == std::floor(x->BUFF_SIZE), "capacity is not whole");
        FUZZ_CHECK(x->BUFF_SIZE >= 1 && x->BUFF_SIZE <= 16777216, "capacity out of range");
        FUZZ_CHECK(x->SIZE <= x->BUFF_SIZE, "count above capacity");
        const uint64_t count = store_count(s);
        FUZZ_CHECK((float)count == x->SIZE, "the store holds other than the count");
        FUZZ_CHECK((s.dir == nullptr) == (s.dir_size == 0), "directory and its size disagree");
        FUZZ_CHECK((s.dir_size & (s.dir_size - 1)) == 0, "directory size not a power of two");
        const uint64_t blocks = store_span<t_float, RING_SHIFT>(s.first, count);
        FUZZ_CHECK(blocks <= s.dir_size, "directory smaller than the blocks held");
        std::vector<float> vals;
        for (uint64_t b = 0; b < blocks; b++) {
            const auto *blk = s.dir[((s.first >> RING_SHIFT) + b) & (s.dir_size - 1)];
            FUZZ_CHECK(blk != nullptr && blk != s.spare, "a block held is missing or the spare");
            FUZZ_CHECK(blk->pins == 0 && blk->orphaned == 0, "a block held is still pinned");
        }
        if (s.spare)
            FUZZ_CHECK(s.spare->pins == 0 && s.spare->orphaned == 0, "the spare is pinned");
        for (uint64_t seq = s.first; seq != s.end; seq++)
            vals.push_back(store_at(s, seq));
        testhost::run_ticks(1 << 30); // Pd's scheduler runs between messages
        const long alive =
            (long)blocks + (s.spare ? 1 : 0) + (s.dir ? 1 : 0);
        FUZZ_CHECK(testhost::live_node_count() == alive,
                   "memory alive that the store does not hold");
        if (m) {
            FUZZ_CHECK(x->BUFF_SIZE == m->capacity_value(), "capacity differs from the model");
            const auto &mv = m->values();
            FUZZ_CHECK(mv.size() == vals.size(), "values held differ from the model");
            for (size_t i = 0; i < vals.size(); i++)
                FUZZ_CHECK(std::memcmp(&mv[i], &vals[i], sizeof(float)) == 0,
                           "values held differ from the model");
            const model::BlockBook &book = m->book();
            FUZZ_CHECK(book.slots == ring_store::SLOTS, "the model's blocks differ in size");
            FUZZ_CHECK(book.first == s.first && book.end == s.end,
                       "the store's sequence numbers differ from the model");
            FUZZ_CHECK(book.spare == (s.spare != nullptr), "the spare differs from the model");
            FUZZ_CHECK(book.dir_size == s.dir_size, "the directory differs from the model");
            FUZZ_CHECK(book.alive() == alive, "memory alive differs from the model");
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz::run_one<Target>(data, size);
}
