// Fuzzes ringkeep against its model: the object's half, with the object's
// source and the checks that read its record (the driver is driver.cpp),
// with blocks of at least 32 values instead of 256, so that short runs cross
// block boundaries all the time; the directory is made for no more values
// than an input can send (SF_ROOM_LIMIT).
#define STORE_MIN_SHIFT 5
#include "../../ringkeep/ringkeep.cpp"

#include "internals.h"

namespace {

using fuzz::View;

// A block the store holds: present, not the spare, pinned by no cut once a
// message is over.
FUZZ_UNINSTRUMENTED void check_block(const ring_store &s, uint64_t b)
{
    const auto *blk = s.dir[((s.first >> fuzz::store_block_shift(s)) + b) & (s.dir_size - 1)];
    FUZZ_CHECK(blk != nullptr && blk != s.spare, "a block held is missing or the spare");
    FUZZ_CHECK(blk->pins == 0 && blk->orphaned == 0, "a block held is still pinned");
}

// After every message, each O(1): the store holds SIZE values, within a
// whole capacity from 1 to 2^24; its directory is a power of two with room
// for every block held; the first and last blocks held and the spare are
// unpinned; everything alive is a block held, the spare or the directory.
// With the model: the capacity, the oldest and newest values, and where
// the store stands and what it has allocated, which say when a value needs
// memory (and fails without it).
FUZZ_UNINSTRUMENTED void check_internals_ringkeep(t_object *o, const View &v)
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
    const uint64_t blocks = fuzz::store_held_blocks(s);
    FUZZ_CHECK(blocks <= s.dir_size, "directory smaller than the blocks held");
    if (blocks > 0) {
        check_block(s, 0);
        check_block(s, blocks - 1);
    }
    if (s.spare)
        FUZZ_CHECK(s.spare->pins == 0 && s.spare->orphaned == 0, "the spare is pinned");
    testhost::run_ticks(1 << 30); // Pd's scheduler runs between messages
    const long alive = (long)blocks + (s.spare ? 1 : 0) + (s.dir ? 1 : 0);
    FUZZ_CHECK(testhost::live_node_count() == alive,
               "memory alive that the store does not hold");
    if (!v.known)
        return;
    FUZZ_CHECK(x->BUFF_SIZE == v.capacity, "capacity differs from the model");
    FUZZ_CHECK(count == v.count, "values held differ from the model");
    if (count > 0) {
        const float oldest = store_at(s, s.first), newest = store_at(s, s.end - 1);
        FUZZ_CHECK(std::memcmp(&oldest, &v.oldest_value, sizeof(float)) == 0,
                   "oldest value held differs from the model");
        FUZZ_CHECK(std::memcmp(&newest, &v.newest_value, sizeof(float)) == 0,
                   "newest value held differs from the model");
    }
    const fuzz::Book &book = v.book;
    FUZZ_CHECK(book.slots == (uint64_t(1) << fuzz::store_block_shift(s)),
               "the model's blocks differ in size");
    FUZZ_CHECK(book.first == s.first && book.end == s.end,
               "the store's sequence numbers differ from the model");
    FUZZ_CHECK(book.spare == (s.spare != nullptr), "the spare differs from the model");
    FUZZ_CHECK(book.dir_size == s.dir_size, "the directory differs from the model");
    FUZZ_CHECK(book.alive == alive, "memory alive differs from the model");
}

// Once per input: every block held, and with the model every value.
FUZZ_UNINSTRUMENTED void check_internals_ringkeep_full(t_object *o, const View &v)
{
    check_internals_ringkeep(o, v);
    t_ringkeep *x = (t_ringkeep *)o;
    const ring_store &s = x->vals;
    const uint64_t blocks = fuzz::store_held_blocks(s);
    for (uint64_t b = 0; b < blocks; b++)
        check_block(s, b);
    if (!v.known)
        return;
    uint64_t i = 0;
    for (uint64_t seq = s.first; seq != s.end; seq++, i++) {
        const float got = store_at(s, seq);
        FUZZ_CHECK(std::memcmp(&got, &v.values[i], sizeof(float)) == 0,
                   "values held differ from the model");
    }
}

} // namespace

const fuzz::Target fuzz::target = {
    "ringkeep", 3, false, fuzz::Target::Ring, false, ringkeep_setup, nullptr,
    STORE_MIN_SHIFT, check_internals_ringkeep, check_internals_ringkeep_full};
