// A first-in-first-out store of fixed-size slots, kept in blocks of
// 2^SHIFT slots. Slots are numbered by a running 64-bit sequence number:
// the oldest held is `first`, the newest `end - 1`. A directory, a ring of
// block pointers with a power-of-two number of entries, finds the block of
// any held slot in O(1) (store_at). A push that starts a block takes the
// one spare block the store keeps, or allocates one; a pop that empties a
// block keeps it as the spare (or frees it when there already is one), so
// a full store that evicts one slot per push allocates nothing. A drop, a
// cut or a release frees whole blocks, one per 2^SHIFT slots; many of them
// are freed a slice at a time on later ticks (reclaim.h).
//
// The state is plain data that lives inside an instance record: all zero
// (as pd_new leaves it) is an empty store. Blocks and the directory come
// from sf_node_malloc and go back through sf_node_free.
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

#include "reclaim.h"
#include "streamfit.h"

namespace {

template <class Slot, unsigned SHIFT>
struct sf_block {
    sf_block *next;    // the next block of a cut's chain
    uint32_t pins;     // cuts still reading this block
    uint32_t orphaned; // let go of while pinned: the last unpin frees it
    Slot slot[size_t(1) << SHIFT];
};

template <class Slot, unsigned SHIFT>
struct sf_store {
    using block = sf_block<Slot, SHIFT>;
    static constexpr uint64_t SLOTS = uint64_t(1) << SHIFT; // per block
    block **dir;       // ring of block pointers; null until needed
    uint64_t dir_size; // its entries, a power of two (0 while null)
    block *spare;      // one emptied block kept for the next push
    uint64_t first;    // sequence number of the oldest slot held
    uint64_t end;      // one past the newest; end - first is the count
};

// The oldest slots a cut took out of a store, oldest first: `next` to
// `end` (sequence numbers), in the blocks of `chain` and then `shared`.
template <class Slot, unsigned SHIFT>
struct sf_cut {
    sf_block<Slot, SHIFT> *chain;  // whole blocks the cut owns, oldest first
    sf_block<Slot, SHIFT> *shared; // the pinned block it shares, or null
    uint64_t next, end;
};

template <class Slot, unsigned SHIFT>
inline uint64_t store_count(const sf_store<Slot, SHIFT> &s)
{
    return s.end - s.first;
}

// The slot with sequence number `seq`, which must be held.
template <class Slot, unsigned SHIFT>
inline Slot &store_at(const sf_store<Slot, SHIFT> &s, uint64_t seq)
{
    return s.dir[(seq >> SHIFT) & (s.dir_size - 1)]
        ->slot[seq & (sf_store<Slot, SHIFT>::SLOTS - 1)];
}

// Blocks that `count` slots from sequence number `first` on touch.
template <class Slot, unsigned SHIFT>
inline uint64_t store_span(uint64_t first, uint64_t count)
{
    const uint64_t mask = sf_store<Slot, SHIFT>::SLOTS - 1;
    return count == 0 ? 0 : (((first & mask) + count - 1) >> SHIFT) + 1;
}

// Directory entries for `count` slots wherever they start: a power of two.
template <class Slot, unsigned SHIFT>
inline uint64_t store_dir_entries(uint64_t count)
{
    const uint64_t blocks = count < 2 ? 1 : ((count - 2) >> SHIFT) + 2;
    uint64_t n = 1;
    while (n < blocks)
        n <<= 1;
    return n;
}

// A directory of `entries` (a power of two, at least the blocks held) in
// place of the present one, the held blocks moved over. False, with
// nothing changed, when it cannot be allocated.
template <class Slot, unsigned SHIFT>
inline bool store_redirect(sf_store<Slot, SHIFT> &s, uint64_t entries)
{
    using block = typename sf_store<Slot, SHIFT>::block;
    if (entries > SIZE_MAX / sizeof(block *))
        return false;
    block **dir = (block **)sf_node_malloc(entries * sizeof(block *));
    if (!dir)
        return false;
    const uint64_t blocks = store_span<Slot, SHIFT>(s.first, store_count(s));
    const uint64_t b0 = s.first >> SHIFT;
    for (uint64_t i = 0; i < blocks; i++)
        dir[(b0 + i) & (entries - 1)] = s.dir[(b0 + i) & (s.dir_size - 1)];
    sf_node_free(s.dir);
    s.dir = dir;
    s.dir_size = entries;
    return true;
}

// Makes the directory big enough for `capacity` slots, so that pushes up
// to that count never grow it. False when it cannot be allocated (the
// store is unchanged; a push grows the directory itself when it must).
template <class Slot, unsigned SHIFT>
inline bool store_reserve(sf_store<Slot, SHIFT> &s, uint64_t capacity)
{
    const uint64_t want = store_dir_entries<Slot, SHIFT>(capacity);
    return s.dir_size >= want || store_redirect(s, want);
}

// The same for a FIFO that is full at `capacity` and takes each new slot
// in before its oldest one leaves: it holds capacity + 1 slots for a moment.
template <class Slot, unsigned SHIFT>
inline bool store_reserve_fifo(sf_store<Slot, SHIFT> &s, uint64_t capacity)
{
    return store_reserve(s, capacity + 1);
}

// Gives back a directory that is larger than `capacity` slots need (and
// than the held slots need): a smaller one in its place, or none when the
// store is empty. Keeps the larger one when the smaller cannot be had.
template <class Slot, unsigned SHIFT>
inline void store_trim(sf_store<Slot, SHIFT> &s, uint64_t capacity)
{
    if (!s.dir)
        return;
    if (store_count(s) == 0) {
        sf_node_free(s.dir);
        s.dir = nullptr;
        s.dir_size = 0;
        return;
    }
    const uint64_t held = store_span<Slot, SHIFT>(s.first, store_count(s));
    uint64_t want = store_dir_entries<Slot, SHIFT>(capacity);
    while (want < held)
        want <<= 1;
    if (want < s.dir_size)
        store_redirect(s, want);
}

// Frees a block, or leaves it to the cut that still reads it; `later`
// hands it to the slices of reclaim.h.
template <class Slot, unsigned SHIFT>
inline void store_free_block(sf_block<Slot, SHIFT> *b, bool later = false)
{
    if (b->pins)
        b->orphaned = 1;
    else if (later)
        sf_reclaim(b);
    else
        sf_node_free(b);
}

// A block the store no longer holds: the spare, if there is none yet.
template <class Slot, unsigned SHIFT>
inline void store_let_go(sf_store<Slot, SHIFT> &s, sf_block<Slot, SHIFT> *b,
                         bool later = false)
{
    if (!s.spare && !b->pins)
        s.spare = b;
    else
        store_free_block(b, later);
}

// True when the next push needs a block it does not hold yet.
template <class Slot, unsigned SHIFT>
inline bool store_push_starts_block(const sf_store<Slot, SHIFT> &s)
{
    return s.first == s.end || (s.end & (sf_store<Slot, SHIFT>::SLOTS - 1)) == 0;
}

// Makes sure the next push cannot fail: the directory has room for the
// block it may start, and that block is at hand as the spare. False when
// either cannot be allocated (what was allocated stays, nothing else
// changes).
template <class Slot, unsigned SHIFT>
inline bool store_ready(sf_store<Slot, SHIFT> &s)
{
    using block = typename sf_store<Slot, SHIFT>::block;
    if (!store_push_starts_block(s))
        return true;
    const uint64_t blocks = store_span<Slot, SHIFT>(s.first, store_count(s) + 1);
    if (blocks > s.dir_size) {
        uint64_t want = s.dir_size ? s.dir_size : 1;
        while (want < blocks)
            want <<= 1;
        if (!store_redirect(s, want))
            return false;
    }
    if (!s.spare) {
        block *b = (block *)sf_node_malloc(sizeof(block));
        if (!b)
            return false;
        b->pins = 0;
        b->orphaned = 0;
        s.spare = b;
    }
    return true;
}

// A new newest slot (its content left as it is), or null when the block or
// the directory it needs cannot be had; then nothing changed but what
// store_ready allocated.
template <class Slot, unsigned SHIFT>
inline Slot *store_push(sf_store<Slot, SHIFT> &s)
{
    if (!store_ready(s))
        return nullptr;
    if (store_push_starts_block(s)) {
        s.dir[(s.end >> SHIFT) & (s.dir_size - 1)] = s.spare;
        s.spare = nullptr;
    }
    Slot *slot = &store_at(s, s.end);
    ++s.end;
    return slot;
}

// Drops the oldest slot; the store must hold one.
template <class Slot, unsigned SHIFT>
inline void store_pop(sf_store<Slot, SHIFT> &s)
{
    const uint64_t seq = s.first++;
    if ((s.first & (sf_store<Slot, SHIFT>::SLOTS - 1)) == 0 || s.first == s.end)
        store_let_go(s, s.dir[(seq >> SHIFT) & (s.dir_size - 1)]);
}

// Drops the `n` oldest slots at once (at most the count), freeing the
// blocks that no longer hold any (the first of them may become the spare).
template <class Slot, unsigned SHIFT>
inline void store_drop(sf_store<Slot, SHIFT> &s, uint64_t n)
{
    const uint64_t count = store_count(s);
    const uint64_t gone = store_span<Slot, SHIFT>(s.first, count)
                          - store_span<Slot, SHIFT>(s.first + n, count - n);
    const uint64_t b0 = s.first >> SHIFT;
    for (uint64_t i = 0; i < gone; i++)
        store_let_go(s, s.dir[(b0 + i) & (s.dir_size - 1)],
                     gone > RECLAIM_AT_ONCE);
    s.first += n;
}

// Frees every block, the spare and the directory: the store is empty, and
// allocates again when it is next pushed to.
template <class Slot, unsigned SHIFT>
inline void store_release(sf_store<Slot, SHIFT> &s)
{
    const uint64_t blocks = store_span<Slot, SHIFT>(s.first, store_count(s));
    const uint64_t b0 = s.first >> SHIFT;
    const bool later = blocks > RECLAIM_AT_ONCE;
    for (uint64_t i = 0; i < blocks; i++)
        store_free_block(s.dir[(b0 + i) & (s.dir_size - 1)], later);
    if (s.spare)
        sf_node_free(s.spare);
    if (later && s.dir)
        sf_reclaim(s.dir);
    else
        sf_node_free(s.dir);
    s.dir = nullptr;
    s.dir_size = 0;
    s.spare = nullptr;
    s.first = s.end;
}

// Takes the `n` oldest slots (at most the count) out of the store into
// `c`, to be read with store_cut_next; allocates nothing.
template <class Slot, unsigned SHIFT>
inline void store_cut(sf_store<Slot, SHIFT> &s, uint64_t n,
                      sf_cut<Slot, SHIFT> &c)
{
    using block = typename sf_store<Slot, SHIFT>::block;
    const uint64_t count = store_count(s);
    const uint64_t taken = store_span<Slot, SHIFT>(s.first, n);
    const uint64_t gone = store_span<Slot, SHIFT>(s.first, count)
                          - store_span<Slot, SHIFT>(s.first + n, count - n);
    const uint64_t b0 = s.first >> SHIFT;
    c.chain = nullptr;
    c.shared = nullptr;
    c.next = s.first;
    c.end = s.first + n;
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
template <class Slot, unsigned SHIFT>
inline void store_cut_unpin(sf_block<Slot, SHIFT> *b)
{
    if (--b->pins == 0 && b->orphaned)
        sf_node_free(b);
}

// The cut's next slot, oldest first, into *out; false when it has no more,
// by then having freed (or let go of) every block it held.
template <class Slot, unsigned SHIFT>
inline bool store_cut_next(sf_cut<Slot, SHIFT> &c, Slot *out)
{
    using block = sf_block<Slot, SHIFT>;
    const uint64_t mask = sf_store<Slot, SHIFT>::SLOTS - 1;
    if (c.next == c.end)
        return false;
    block *b = c.chain ? c.chain : c.shared;
    *out = b->slot[c.next & mask];
    ++c.next;
    if ((c.next & mask) == 0 || c.next == c.end) {
        if (c.chain) {
            c.chain = b->next;
            store_free_block(b);
        } else {
            c.shared = nullptr;
            store_cut_unpin(b);
        }
    }
    return true;
}

// Frees what the cut still holds without reading it.
template <class Slot, unsigned SHIFT>
inline void store_cut_release(sf_cut<Slot, SHIFT> &c)
{
    while (c.chain) {
        sf_block<Slot, SHIFT> *b = c.chain;
        c.chain = b->next;
        store_free_block(b);
    }
    if (c.shared)
        store_cut_unpin(c.shared);
    c.shared = nullptr;
    c.next = c.end;
}

} // namespace
