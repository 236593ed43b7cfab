// ringkeep: keeps the last N floats, first in, first out.
//
// Left inlet:    float f   stores f: sends the new count, then, if the
//                          buffer was full, the value that fell out
//                bang      sends every value held, oldest first
//                get i     sends the value i steps back from the newest
//                          (0 = newest; a fraction acts as its whole part)
//                size n    sets N; a shrink sends the new count, then the
//                          values that fall out, oldest first
//                clear     empties the buffer and sends count 0
// Second inlet:  float i   the same as "get" i
// Third inlet:   float n   the same as "size" n
// Fourth inlet:  bang      the same as "clear"
// Outlets, left to right: retrieved values, values that fell out, count.
// Console: "ringkeep: buffer is empty" (bang or get with nothing held),
// "ringkeep: no value at requested index" (get outside the values held).
// Capacity: default and minimum 1 (no line); a fraction is dropped; NaN
// gives 1; above 16777216 it is lowered to 16777216 with a console line.
// A value that cannot be stored for lack of memory is refused (console
// line). A dump stops early if the buffer is changed by a message that comes
// back through a feedback connection while it is sending.
//
// The values live in a block store (common/store.h), in blocks of 256 or,
// for a large buffer, about a 64th of its capacity: a float, "get" and a
// pushed-out value cost the same at any capacity, a full buffer reuses the
// block it empties, and what "clear", a shrink and deletion let go of goes
// back to the system a slice per scheduler tick.
#include "../common/store.h"

static t_class *ringkeep_class;

namespace {

// Blocks sized by the store for the capacity (store.h).
using ring_store = sf_store<t_float>;
using ring_cut = sf_cut<t_float>;

} // namespace

struct t_ringkeep {
    t_object x_obj;
    t_outlet *out_retrieved;
    t_outlet *out_deleted;
    t_outlet *out_size;
    t_float SIZE;      // values held, always the store's count
    t_float BUFF_SIZE; // capacity
    ring_store vals;   // oldest first
    uint32_t CHANGES; // counts changes, so a dump can tell it was interrupted
};

namespace {

void ringkeep_float(t_ringkeep *x, t_floatarg f)
{
    // Everything the value needs is had before anything is sent: the block
    // it may start and, for the first value after creation or a clear,
    // room in the directory for a full buffer (a "size" that grows the
    // buffer makes that room itself).
    if ((x->SIZE == 0 && !store_reserve_fifo(x->vals, (uint64_t)x->BUFF_SIZE))
        || !store_ready(x->vals)) {
        pd_error(x, "ringkeep: out of memory - value not stored");
        return;
    }

    outlet_float(x->out_size, x->BUFF_SIZE > x->SIZE ? x->SIZE + 1 : x->SIZE);

    // A feedback connection may have changed the buffer while the count was
    // out: store into the buffer as it is now, in one step. Only then can
    // the push need memory again, and find none.
    t_float *slot = store_push(x->vals);
    if (!slot) {
        pd_error(x, "ringkeep: out of memory - value not stored");
        return;
    }
    *slot = f;
    ++x->CHANGES;
    if (x->SIZE >= x->BUFF_SIZE) {
        const t_float deleted = store_at(x->vals, x->vals.first);
        store_pop(x->vals);
        outlet_float(x->out_deleted, deleted);
    } else {
        x->SIZE += 1;
    }
}

void ringkeep_size(t_ringkeep *x, t_floatarg f)
{
    const t_float capacity = sf_capacity(x, "ringkeep", 1, nullptr, f);
    x->BUFF_SIZE = capacity;
    if (!(x->SIZE > capacity)) {
        // A larger buffer gets its directory now, so that no value later
        // has to move the blocks over; without memory the values grow it
        // as they need. An empty one gets it with its first value.
        if (x->SIZE > 0)
            store_reserve_fifo(x->vals, (uint64_t)capacity);
        return;
    }

    // Cut the surplus out of the store before anything is sent: nothing a
    // feedback connection does to the buffer can reach those values.
    ring_cut surplus;
    store_cut(x->vals, (uint64_t)(x->SIZE - capacity), surplus);
    x->SIZE = capacity;
    ++x->CHANGES;
    store_trim(x->vals, (uint64_t)capacity + 1);

    outlet_float(x->out_size, capacity);
    t_float val;
    while (store_cut_next(surplus, &val))
        outlet_float(x->out_deleted, val);
}

void ringkeep_retrieve(t_ringkeep *x, t_floatarg f)
{
    if (x->SIZE == 0) {
        post("ringkeep: buffer is empty");
        return;
    }
    const t_float countme = x->SIZE - f;
    if (!(countme > 0 && countme <= x->SIZE)) {
        post("ringkeep: no value at requested index");
        return;
    }
    // Position ceil(countme), counted from the oldest value as 1.
    const uint64_t back = (uint64_t)std::ceil(countme) - 1;
    outlet_float(x->out_retrieved, store_at(x->vals, x->vals.first + back));
}

void ringkeep_dump(t_ringkeep *x)
{
    if (x->SIZE == 0) {
        post("ringkeep: buffer is empty");
        return;
    }
    const uint32_t gen = x->CHANGES;
    for (uint64_t seq = x->vals.first; seq != x->vals.end; ++seq) {
        outlet_float(x->out_retrieved, store_at(x->vals, seq));
        if (x->CHANGES != gen)
            return; // the values ahead may be gone
    }
}

void ringkeep_clear(t_ringkeep *x)
{
    store_clear(x->vals);
    x->SIZE = 0;
    ++x->CHANGES;
    outlet_float(x->out_size, 0);
}

void ringkeep_free(t_ringkeep *x)
{
    store_release(x->vals);
}

} // namespace

// The macOS build exports the constructor as the fit objects do; the
// Windows and Linux builds keep it inside the library.
#if defined(__APPLE__)
SF_EXPORT void *ringkeep_new(t_floatarg f)
#else
static void *ringkeep_new(t_floatarg f)
#endif
{
    t_ringkeep *x = (t_ringkeep *)pd_new(ringkeep_class);
    x->BUFF_SIZE = sf_capacity(x, "ringkeep", 1, nullptr, f);
    sf_float_outlets(&x->x_obj,
                     {&x->out_retrieved, &x->out_deleted, &x->out_size});
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("get"));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("float"), gensym("size"));
    inlet_new(&x->x_obj, &x->x_obj.ob_pd, gensym("bang"), gensym("clear"));
    return x;
}

SF_EXPORT void ringkeep_setup(void)
{
    ringkeep_class = class_new(gensym("ringkeep"), sf_newmethod(ringkeep_new),
                               (t_method)ringkeep_free, sizeof(t_ringkeep),
                               CLASS_DEFAULT, A_DEFFLOAT, A_NULL);
    class_doaddfloat(ringkeep_class, (t_method)ringkeep_float);
    class_addbang(ringkeep_class, ringkeep_dump);
    class_addmethod(ringkeep_class, (t_method)ringkeep_retrieve,
                    gensym("get"), A_FLOAT, A_NULL);
    class_addmethod(ringkeep_class, (t_method)ringkeep_size, gensym("size"),
                    A_FLOAT, A_NULL);
    class_addmethod(ringkeep_class, (t_method)ringkeep_clear,
                    gensym("clear"), A_NULL);
}
