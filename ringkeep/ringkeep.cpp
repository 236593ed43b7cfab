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
// A value whose node cannot be allocated is not stored (console line).
// A dump stops early if the buffer is changed by a message that comes back
// through a feedback connection while it is sending.
#include "../common/streamfit.h"

static t_class *ringkeep_class;

namespace {

struct node {
    t_float val;
    node *next; // the next newer value; null at the tail
};

} // namespace

struct t_ringkeep {
    t_object x_obj;
    t_outlet *out_retrieved;
    t_outlet *out_deleted;
    t_outlet *out_size;
    t_float SIZE;
    t_float BUFF_SIZE;
    node *head;
    node *tail;
    t_float newval;
    uint32_t CHANGES; // counts changes, so a dump can tell it was interrupted
};

namespace {

void free_chain(node *n)
{
    while (n) {
        node *next = n->next;
        sf_node_free(n);
        n = next;
    }
}

void ringkeep_float(t_ringkeep *x, t_floatarg f)
{
    node *newNode = (node *)sf_node_malloc(sizeof(node));
    if (!newNode) {
        pd_error(x, "ringkeep: out of memory - value not stored");
        return;
    }
    newNode->val = f;
    newNode->next = nullptr;

    outlet_float(x->out_size, x->BUFF_SIZE > x->SIZE ? x->SIZE + 1 : x->SIZE);

    // A feedback connection may have changed the buffer while the count was
    // out: store into the buffer as it is now, in one step.
    x->newval = f;
    if (x->SIZE == 0)
        x->head = newNode;
    else
        x->tail->next = newNode;
    x->tail = newNode;
    ++x->CHANGES;
    if (x->SIZE >= x->BUFF_SIZE) {
        node *temp_head = x->head;
        const t_float deleted = temp_head->val;
        x->head = temp_head->next;
        sf_node_free(temp_head);
        outlet_float(x->out_deleted, deleted);
    } else {
        x->SIZE += 1;
    }
}

void ringkeep_size(t_ringkeep *x, t_floatarg f)
{
    const t_float capacity = sf_capacity(x, "ringkeep", 1, nullptr, f);
    x->BUFF_SIZE = capacity;
    if (!(x->SIZE > capacity))
        return;

    // Cut the surplus off the list before anything is sent, so that nothing
    // a feedback connection does to the buffer can reach these nodes.
    node *surplus = x->head, *last = x->head;
    for (t_float i = 1; i < x->SIZE - capacity; i += 1)
        last = last->next;
    x->head = last->next;
    last->next = nullptr;
    x->SIZE = capacity;
    ++x->CHANGES;

    outlet_float(x->out_size, capacity);
    while (surplus) {
        node *next = surplus->next;
        const t_float val = surplus->val;
        sf_node_free(surplus);
        outlet_float(x->out_deleted, val);
        surplus = next;
    }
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
    const node *n = x->head;
    for (t_float i = 1; i < countme; i += 1)
        n = n->next;
    outlet_float(x->out_retrieved, n->val);
}

void ringkeep_dump(t_ringkeep *x)
{
    if (x->SIZE == 0) {
        post("ringkeep: buffer is empty");
        return;
    }
    const uint32_t gen = x->CHANGES;
    for (const node *n = x->head; n;) {
        const node *next = n->next;
        outlet_float(x->out_retrieved, n->val);
        if (x->CHANGES != gen)
            return; // the nodes ahead may be gone
        n = next;
    }
}

void ringkeep_clear(t_ringkeep *x)
{
    node *held = x->head;
    x->head = nullptr;
    x->SIZE = 0;
    ++x->CHANGES;
    free_chain(held);
    outlet_float(x->out_size, 0);
}

void ringkeep_free(t_ringkeep *x)
{
    free_chain(x->head);
    x->head = nullptr;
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
    x->head = x->tail = nullptr;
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
