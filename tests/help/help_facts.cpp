// Prints what each object offers a patch, as its own registration says,
// for check_help.py to find in the object's help patch. One line each:
//     class NAME
//     inlet K SELECTOR      a message inlet K takes (0 is the left inlet)
//     outlets N
//     arguments N           creation arguments that change what it does
// The left inlet takes the class's bang, float and list methods and its
// named methods; an inlet made by inlet_new takes its one selector. The
// arguments are counted by trying them: an instance made with k arguments
// is fed the same messages as one made with k - 1, and argument k counts
// when anything it sends or posts differs.
#include <cstdio>
#include <string>
#include <vector>

#include "streamfit_objects.h"

using namespace testhost;

namespace {

// What an instance does from its creation through a fixed run of messages:
// points, floats, a bang, and what it sends back.
std::string behaviour(const char *cls, const Args &args)
{
    clear_events();
    t_object *x = create(cls, args);
    if (!x)
        return "not created";
    const ClassInfo info = class_info(cls);
    for (int i = 0; i < 12; i++) {
        if (info.list)
            send_list(x, {i * 0.5, (i * i) % 7 - 2.5});
        if (info.floatm)
            send_float(x, (t_float)(i * 1.5 - 3));
    }
    send_bang(x);
    destroy(x);
    std::string trace;
    char buf[64];
    for (const Event &e : take_events()) {
        if (e.kind == Event::Outlet) {
            snprintf(buf, sizeof buf, "%d:%.9g ", e.outlet, (double)e.value);
            trace += buf;
        } else {
            trace += e.text + "\n";
        }
    }
    return trace;
}

} // namespace

int main()
{
    load_all();
    // Arguments to try, in turn: a capacity, then flags.
    const Args trial = {5, 1, 1, 1};
    for (const std::string &name : class_names()) {
        const char *cls = name.c_str();
        printf("class %s\n", cls);
        const ClassInfo info = class_info(cls);
        if (info.bang)
            printf("inlet 0 bang\n");
        if (info.floatm)
            printf("inlet 0 float\n");
        if (info.list)
            printf("inlet 0 list\n");
        for (auto &m : info.methods)
            printf("inlet 0 %s\n", m.first.c_str());
        t_object *x = create(cls);
        if (!x) {
            printf("error not created without arguments\n");
            continue;
        }
        int k = 1;
        for (const std::string &sel : extra_inlet_selectors(x))
            printf("inlet %d %s\n", k++, sel.c_str());
        printf("outlets %d\n", outlet_count(x));
        destroy(x);
        size_t n = 0;
        while (n < trial.size() &&
               behaviour(cls, Args(trial.begin(), trial.begin() + n + 1)) !=
                   behaviour(cls, Args(trial.begin(), trial.begin() + n)))
            n++;
        printf("arguments %zu\n", n);
    }
    clear_events();
    return 0;
}
