// A first-in-first-out store of fixed-size slots, kept in blocks of a power
// of two slots. Slots are numbered by a running 64-bit sequence number: the
// oldest held is `first`, the newest `end - 1`. A directory, a ring of block
// pointers with a power-of-two number of entries, finds the block of any
// held slot in O(1) (store_at). A push that starts a block takes the one
// spare block the store keeps, or allocates one; a pop that empties a block
// keeps it as the spare (or frees it when there already is one), so a full
// store that evicts one slot per push allocates nothing. A drop, a cut or a
// release frees whole blocks; many of them, or large ones, go back a slice
// at a time on later ticks (reclaim.h).
//
// The size of a block follows the capacity the store is reserved for, and
// is chosen while the store is empty (store_reserve on an empty store):
// 2^STORE_MIN_SHIFT slots (256) up to capacities of 64 times that, then
// about a 64th of the capacity, and at most STORE_BLOCK_MAX bytes of slots. So a small store stays small, and a
// large one has few blocks: a small directory, and a release that is a few
// large frees. Blocks of SF_SYSTEM_BYTES and more come from the system
// (streamfit.h), so that giving one back costs its own pages and nothing
// else. A store holding slots keeps its block size. The second template
// argument, when not 0, fixes the blocks at 2^FIXED slots whatever the
// capacity.
//
// The state is plain data that lives inside an instance record: all zero
// (as pd_new leaves it) is an empty store. Blocks and the directory come
// from sf_alloc and go back through sf_free; the directory is cleared when
// it is allocated, so that no push is the first to touch its pages.
//
// A cut (store_cut) takes the oldest slots out of the store but keeps them
// readable until its owner has gone through them, whatever the store does
// meanwhile (a message that comes back through a connection may push, pop
// or release): the whole blocks it takes leave the store, and the block it
// shares with the slots that stay is pinned, so the store cannot reuse or
// free it before the cut lets go of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "reclaim.h"
#include "streamfit.h"

namespace {

// The head of every block; its slots follow at STORE_BLOCK_HEAD bytes.
struct sf_block {
    sf_block *next;    // the next block of a cut's chain
    uint64_t bytes;    // as allocated
    uint32_t pins;     // cuts still reading this block
    uint32_t orphaned; // let go of while pinned: the last unpin frees it
};
constexpr size_t STORE_BLOCK_HEAD = 32;
static_assert(sizeof(sf_block) <= STORE_BLOCK_HEAD, "block head");

// Slots per block at the least (2^STORE_MIN_SHIFT: 256; the fuzzers
// build with fewer, so that their small windows cross blocks all the
// time), and the most bytes of one block.
#ifndef STORE_MIN_SHIFT
#define STORE_MIN_SHIFT 8
#endif
static_assert(STORE_MIN_SHIFT >= 1 && STORE_MIN_SHIFT <= 16, "minimum block shift");
constexpr size_t STORE_BLOCK_MAX = size_t(512) << 10;
// A large store has about this many blocks for its capacity.
constexpr uint64_t STORE_BLOCKS_PER_CAPACITY = 64;

template <class Slot, unsigned FIXED = 0>
struct sf_store {
    static_assert(alignof(Slot) <= 16, "slot alignment");
    using block = sf_block;
    // Slots per block when the blocks are fixed.
    static constexpr uint64_t SLOTS = uint64_t(1) << FIXED;
    block **dir;       // ring of block pointers; null until needed
    uint64_t dir_size; // its entries, a power of two (0 while null)
    block *spare;      // one emptied block kept for the next push
    uint64_t first;    // sequence number of the oldest slot held
    uint64_t end;      // one past the newest; end - first is the count
    uint64_t room;     // the capacity last reserved for
    uint32_t shift;    // log2 of the slots per block; 0 until chosen
};

// The oldest slots a cut took out of a store, oldest first: `next` to
// `end` (sequence numbers), in the blocks of `chain` and then `shared`.
template <class Slot, unsigned FIXED = 0>
struct sf_cut {
    sf_block *chain;  // whole blocks the cut owns, oldest first
    sf_block *shared; // the pinned block it shares, or null
    uint64_t next, end;
    uint32_t shift;   // of its blocks
};

template <class Slot>
inline Slot *block_slots(sf_block *b)
{
    return (Slot *)((char *)b + STORE_BLOCK_HEAD);
}

// Blocks of 2^shift slots for a store reserved for `capacity`.
template <class Slot>
inline unsigned store_shift_for(uint64_t capacity)
{
    unsigned shift = STORE_MIN_SHIFT;
    while ((uint64_t(1) << shift) * STORE_BLOCKS_PER_CAPACITY < capacity
           && (size_t(2) << shift) * sizeof(Slot) <= STORE_BLOCK_MAX)
        shift++;
    return shift;
}

template <class Slot, unsigned FIXED>
inline unsigned store_shift(const sf_store<Slot, FIXED> &s)
{
    if (FIXED)
        return FIXED;
    return s.shift ? s.shift : STORE_MIN_SHIFT;
}

// Slots per block, and the bytes a block takes.
template <class Slot, unsigned FIXED>
inline uint64_t store_block_slots(const sf_store<Slot, FIXED> &s)
{
    return uint64_t(1) << store_shift(s);
}

template <class Slot, unsigned FIXED>
inline size_t store_block_bytes(const sf_store<Slot, FIXED> &s)
{
    return STORE_BLOCK_HEAD + (size_t)store_block_slots(s) * sizeof(Slot);
}

template <class Slot, unsigned FIXED>
inline uint64_t store_count(const sf_store<Slot, FIXED> &s)
{
    return s.end - s.first;
}

// The slot with sequence number `seq`, which must be held.
template <class Slot, unsigned FIXED>
inline Slot &store_at(const sf_store<Slot, FIXED> &s, uint64_t seq)
{
    const unsigned shift = store_shift(s);
    return block_slots<Slot>(s.dir[(seq >> shift) & (s.dir_size - 1)])
        [seq & ((uint64_t(1) << shift) - 1)];
}

// Blocks of 2^shift slots that `count` slots from sequence number `first`
// on touch.
inline uint64_t store_span_shift(unsigned shift, uint64_t first, uint64_t count)
{
    const uint64_t mask = (uint64_t(1) << shift) - 1;
    return count == 0 ? 0 : (((first & mask) + count - 1) >> shift) + 1;
}

template <class Slot, unsigned FIXED>
inline uint64_t store_span(const sf_store<Slot, FIXED> &s, uint64_t first,
                           uint64_t count)
{
    return store_span_shift(store_shift(s), first, count);
}

// The same for blocks of 2^SHIFT slots.
template <class Slot, unsigned SHIFT>
inline uint64_t store_span(uint64_t first, uint64_t count)
{
    return store_span_shift(SHIFT, first, count);
}

// The blocks the store holds.
template <class Slot, unsigned FIXED>
inline uint64_t store_blocks(const sf_store<Slot, FIXED> &s)
{
    return store_span(s, s.first, store_count(s));
}

// Directory entries for `count` slots wherever they start: a power of two.
inline uint64_t store_dir_entries_shift(unsigned shift, uint64_t count)
{
    const uint64_t blocks = count < 2 ? 1 : ((count - 2) >> shift) + 2;
    uint64_t n = 1;
    while (n < blocks)
        n <<= 1;
    return n;
}

template <class Slot, unsigned FIXED>
inline uint64_t store_dir_entries(const sf_store<Slot, FIXED> &s,
                                  uint64_t count)
{
    return store_dir_entries_shift(store_shift(s), count);
}

inline size_t store_dir_bytes(uint64_t entries)
{
    return (size_t)entries * sizeof(sf_block *);
}

// Frees a directory: a large one on later ticks.
inline void store_free_dir(sf_block **dir, uint64_t entries)
{
    if (!dir)
        return;
    const size_t bytes = store_dir_bytes(entries);
    if (bytes > RECLAIM_AT_ONCE_BYTES)
        sf_reclaim(dir, bytes);
    else
        sf_free(dir, bytes);
}

// A directory of `entries` (a power of two, at least the blocks held) in
// place of the present one, the held blocks moved over. False, with
// nothing changed, when it cannot be allocated.
template <class Slot, unsigned FIXED>
inline bool store_redirect(sf_store<Slot, FIXED> &s, uint64_t entries)
{
    using block = sf_block;
    if (entries > SIZE_MAX / sizeof(block *))
        return false;
    block **dir = (block **)sf_alloc(store_dir_bytes(entries));
    if (!dir)
        return false;
    std::memset((void *)dir, 0, store_dir_bytes(entries));
    const unsigned shift = store_shift(s);
    const uint64_t blocks = store_blocks(s);
    const uint64_t b0 = s.first >> shift;
    for (uint64_t i = 0; i < blocks; i++)
        dir[(b0 + i) & (entries - 1)] = s.dir[(b0 + i) & (s.dir_size - 1)];
    store_free_dir(s.dir, s.dir_size);
    s.dir = dir;
    s.dir_size = entries;
    return true;
}

// Frees a block, or leaves it to the cut that still reads it; `later`
// hands it to the slices of reclaim.h.
inline void store_free_block(sf_block *b, bool later = false)
{
    if (b->pins)
        b->orphaned = 1;
    else if (later)
        sf_reclaim(b, (size_t)b->bytes);
    else
        sf_free(b, (size_t)b->bytes);
}

// Makes the directory big enough for `capacity` slots, so that pushes up
// to that count never grow it. On an empty store, first chooses the block
// size for that capacity (a spare of another size goes, and so does a
// directory larger than the new blocks need). False when it cannot be
// allocated (the store is unchanged but for that; a push grows the
// directory itself when it must).
template <class Slot, unsigned FIXED>
inline bool store_reserve(sf_store<Slot, FIXED> &s, uint64_t capacity)
{
    s.room = capacity;
    if (!FIXED && store_count(s) == 0) {
        const unsigned shift = store_shift_for<Slot>(capacity);
        if (shift != store_shift(s)) {
            if (s.spare)
                store_free_block(s.spare, s.spare->bytes >= SF_SYSTEM_BYTES);
            s.spare = nullptr;
            s.shift = shift;
            const uint64_t want = store_dir_entries(s, sf_room_for(capacity));
            if (s.dir_size > want) {
                store_free_dir(s.dir, s.dir_size);
                s.dir = nullptr;
                s.dir_size = 0;
            }
        }
        s.shift = shift;
    }
    const uint64_t want = store_dir_entries(s, sf_room_for(capacity));
    return s.dir_size >= want || store_redirect(s, want);
}

// The same for a FIFO that is full at `capacity` and takes each new slot
// in before its oldest one leaves: it holds capacity + 1 slots for a moment.
template <class Slot, unsigned FIXED>
inline bool store_reserve_fifo(sf_store<Slot, FIXED> &s, uint64_t capacity)
{
    return store_reserve(s, capacity + 1);
}

// Gives back a directory that is larger than `capacity` slots need (and
// than the held slots need): a smaller one in its place, or none when the
// store is empty. Keeps the larger one when the smaller cannot be had.
template <class Slot, unsigned FIXED>
inline void store_trim(sf_store<Slot, FIXED> &s, uint64_t capacity)
{
    if (!s.dir)
        return;
    if (store_count(s) == 0) {
        store_free_dir(s.dir, s.dir_size);
        s.dir = nullptr;
        s.dir_size = 0;
        return;
    }
    const uint64_t held = store_blocks(s);
    uint64_t want = store_dir_entries(s, sf_room_for(capacity));
    while (want < held)
        want <<= 1;
    if (want < s.dir_size)
        store_redirect(s, want);
}

// A block the store no longer holds: the spare, if there is none yet.
// Without `later`, a large block still goes back on a later tick, so that
// no single slot's message gives back a block's pages.
template <class Slot, unsigned FIXED>
inline void store_let_go(sf_store<Slot, FIXED> &s, sf_block *b,
                         bool later = false)
{
    if (!s.spare && !b->pins)
        s.spare = b;
    else
        store_free_block(b, later || b->bytes >= SF_SYSTEM_BYTES);
}

// True when the next push needs a block it does not hold yet.
template <class Slot, unsigned FIXED>
inline bool store_push_starts_block(const sf_store<Slot, FIXED> &s)
{
    return s.first == s.end || (s.end & (store_block_slots(s) - 1)) == 0;
}

// Makes sure the next push cannot fail: the directory has room for the
// block it may start (for the capacity last reserved, when the store has
// none), and that block is at hand as the spare. False when either cannot
// be allocated (what was allocated stays, nothing else changes).
template <class Slot, unsigned FIXED>
inline bool store_ready(sf_store<Slot, FIXED> &s)
{
    using block = sf_block;
    if (!store_push_starts_block(s))
        return true;
    if (!s.dir && s.room && !store_reserve(s, s.room))
        return false;
    const uint64_t blocks = store_span(s, s.first, store_count(s) + 1);
    if (blocks > s.dir_size) {
        uint64_t want = s.dir_size ? s.dir_size : 1;
        while (want < blocks)
            want <<= 1;
        if (!store_redirect(s, want))
            return false;
    }
    if (!s.spare) {
        const size_t bytes = store_block_bytes(s);
        block *b = (block *)sf_alloc(bytes);
        if (!b)
            return false;
        b->next = nullptr;
        b->bytes = bytes;
        b->pins = 0;
        b->orphaned = 0;
        s.spare = b;
    }
    return true;
}

// A new newest slot (its content left as it is), or null when the block or
// the directory it needs cannot be had; then nothing changed but what
// store_ready allocated.
template <class Slot, unsigned FIXED>
inline Slot *store_push(sf_store<Slot, FIXED> &s)
{
    if (!store_ready(s))
        return nullptr;
    if (store_push_starts_block(s)) {
        s.dir[(s.end >> store_shift(s)) & (s.dir_size - 1)] = s.spare;
        s.spare = nullptr;
    }
    Slot *slot = &store_at(s, s.end);
    ++s.end;
    return slot;
}

// Drops the oldest slot; the store must hold one.
template <class Slot, unsigned FIXED>
inline void store_pop(sf_store<Slot, FIXED> &s)
{
    const uint64_t seq = s.first++;
    if ((s.first & (store_block_slots(s) - 1)) == 0 || s.first == s.end)
        store_let_go(s, s.dir[(seq >> store_shift(s)) & (s.dir_size - 1)]);
}

// Drops the `n` oldest slots at once (at most the count), freeing the
// blocks that no longer hold any (the first of them may become the spare).
template <class Slot, unsigned FIXED>
inline void store_drop(sf_store<Slot, FIXED> &s, uint64_t n)
{
    const uint64_t count = store_count(s);
    const uint64_t gone = store_span(s, s.first, count)
                          - store_span(s, s.first + n, count - n);
    const uint64_t b0 = s.first >> store_shift(s);
    const bool later = reclaim_later(gone, store_block_bytes(s));
    for (uint64_t i = 0; i < gone; i++)
        store_let_go(s, s.dir[(b0 + i) & (s.dir_size - 1)], later);
    s.first += n;
}

// Lets go of every block held and the spare (many of them through the
// slices of reclaim.h) and empties the store; the directory stays.
template <class Slot, unsigned FIXED>
inline void store_free_held(sf_store<Slot, FIXED> &s)
{
    const uint64_t blocks = store_blocks(s);
    const uint64_t b0 = s.first >> store_shift(s);
    const bool later = reclaim_later(blocks + (s.spare ? 1 : 0),
                                     store_block_bytes(s));
    for (uint64_t i = 0; i < blocks; i++)
        store_free_block(s.dir[(b0 + i) & (s.dir_size - 1)], later);
    if (s.spare)
        store_free_block(s.spare, later);
    s.spare = nullptr;
    s.first = s.end;
}

// Frees every block, the spare and the directory: the store is empty, and
// allocates again when it is next pushed to (a directory for the capacity
// last reserved, and blocks of the same size until it is reserved again).
template <class Slot, unsigned FIXED>
inline void store_release(sf_store<Slot, FIXED> &s)
{
    store_free_held(s);
    store_free_dir(s.dir, s.dir_size);
    s.dir = nullptr;
    s.dir_size = 0;
}

// Empties the store for more slots: as store_release, except that a store
// of large blocks (from the system) keeps its directory and one block, as
// the spare, with its pages already touched: the first push after it
// allocates nothing and meets no fresh page. The rest goes back as in
// store_release.
template <class Slot, unsigned FIXED>
inline void store_clear(sf_store<Slot, FIXED> &s)
{
    if (store_block_bytes(s) < SF_SYSTEM_BYTES || !s.dir) {
        store_release(s);
        return;
    }
    const uint64_t blocks = store_blocks(s);
    const uint64_t b0 = s.first >> store_shift(s);
    for (uint64_t i = 0; i < blocks; i++) {
        sf_block *b = s.dir[(b0 + i) & (s.dir_size - 1)];
        if (!s.spare && !b->pins)
            s.spare = b;
        else
            store_free_block(b, true);
    }
    s.first = s.end;
}

// Empties the store as store_clear does, but keeps the directory whatever
// the size of the blocks: a store of small blocks reserved for a large
// capacity is then not given a directory anew at every clear. Small stores
// have small directories.
template <class Slot, unsigned FIXED>
inline void store_clear_keep_dir(sf_store<Slot, FIXED> &s)
{
    if (!s.dir || store_block_bytes(s) >= SF_SYSTEM_BYTES)
        store_clear(s);
    else
        store_free_held(s);
}

// Takes the `n` oldest slots (at most the count) out of the store into
// `c`, to be read with store_cut_next; allocates nothing.
template <class Slot, unsigned FIXED>
inline void store_cut(sf_store<Slot, FIXED> &s, uint64_t n,
                      sf_cut<Slot, FIXED> &c)
{
    using block = sf_block;
    const uint64_t count = store_count(s);
    const uint64_t taken = store_span(s, s.first, n);
    const uint64_t gone = store_span(s, s.first, count)
                          - store_span(s, s.first + n, count - n);
    const uint64_t b0 = s.first >> store_shift(s);
    c.chain = nullptr;
    c.shared = nullptr;
    c.next = s.first;
    c.end = s.first + n;
    c.shift = store_shift(s);
    block **link = &c.chain;
    for (uint64_t i = 0; i < gone; i++) {
        block *b = s.dir[(b0 + i) & (s.dir_size - 1)];
        b->next = nullptr;
        *link = b;
        link = &b->next;
    }
    if (taken > gone) { // the last block taken still holds slots that stay
        c.shared = s.dir[(b0 + gone) & (s.dir_size - 1)];
        c.shared->pins++;
    }
    s.first += n;
}

// Lets go of a block the cut has read through.
inline void store_cut_unpin(sf_block *b)
{
    if (--b->pins == 0 && b->orphaned)
        store_free_block(b, true);
}

// The cut's next slot, oldest first, into *out; false when it has no more,
// by then having let go of every block it held (they go back on later
// ticks).
template <class Slot, unsigned FIXED>
inline bool store_cut_next(sf_cut<Slot, FIXED> &c, Slot *out)
{
    using block = sf_block;
    const uint64_t mask = (uint64_t(1) << c.shift) - 1;
    if (c.next == c.end)
        return false;
    block *b = c.chain ? c.chain : c.shared;
    *out = block_slots<Slot>(b)[c.next & mask];
    ++c.next;
    if ((c.next & mask) == 0 || c.next == c.end) {
        if (c.chain) {
            c.chain = b->next;
            store_free_block(b, true);
        } else {
            c.shared = nullptr;
            store_cut_unpin(b);
        }
    }
    return true;
}

// Lets go of what the cut still holds without reading it.
template <class Slot, unsigned FIXED>
inline void store_cut_release(sf_cut<Slot, FIXED> &c)
{
    while (c.chain) {
        sf_block *b = c.chain;
        c.chain = b->next;
        store_free_block(b, true);
    }
    if (c.shared)
        store_cut_unpin(c.shared);
    c.shared = nullptr;
    c.next = c.end;
}

} // namespace
