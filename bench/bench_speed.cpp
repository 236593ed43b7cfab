// What one message costs each object, in-process through the test host,
// at several capacities, next to a do-nothing object that takes the same
// message through the same host (the floor). After Google Benchmark's own
// table comes one of ratios to that floor, from the best of the repetitions
// (--benchmark_repetitions).
//
// Recording is switched off, so the host does little more than call the
// method: what is left above the floor is the object's own work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "streamfit_objects.h"

namespace {

// ---- the floor: takes lists, floats, "get" and bang, and does nothing ----

struct t_floor {
    t_object x_obj;
};

t_class *floor_class;

void *floor_new(void) { return pd_new(floor_class); }
void floor_list(t_floor *, t_symbol *, int, t_atom *) {}
void floor_float(t_floor *, t_floatarg) {}
void floor_get(t_floor *, t_floatarg) {}
void floor_bang(t_floor *) {}

void floor_setup(void)
{
    floor_class = class_new(gensym("bench_floor"),
                            (t_newmethod)(void (*)(void))floor_new, nullptr,
                            sizeof(t_floor), CLASS_DEFAULT, A_NULL);
    class_addlist(floor_class, floor_list);
    class_doaddfloat(floor_class, (t_method)floor_float);
    class_addbang(floor_class, floor_bang);
    class_addmethod(floor_class, (t_method)floor_get, gensym("get"), A_FLOAT,
                    A_NULL);
}

// ---- inputs -------------------------------------------------------------

// Points with x drawn from 1000 values, so x repeats and both ends of the
// x-range keep moving; y anywhere in [-1000, 1000).
struct Points {
    static constexpr size_t count = 4096; // a power of two: index & mask
    t_atom atoms[count][2];
    Points()
    {
        uint32_t r = 12345;
        auto next = [&r] {
            r = r * 1664525u + 1013904223u;
            return r >> 8;
        };
        for (auto &p : atoms) {
            SETFLOAT(&p[0], (t_float)(next() % 1000));
            SETFLOAT(&p[1], (t_float)((double)next() / (1 << 24) * 2000 - 1000));
        }
    }
};
const Points points;

void send_point(t_object *x, size_t i)
{
    testhost::send_list_atoms(
        x, 2, const_cast<t_atom *>(points.atoms[i & (Points::count - 1)]));
}

// One object at a time stays alive between the runs Google Benchmark makes
// of the same case, so a window of a million points is filled once.
struct Held {
    std::string key;
    t_object *object = nullptr;
};
Held held;

t_object *object_for(const std::string &key, const char *cls,
                     const testhost::Args &args,
                     const std::function<void(t_object *)> &fill)
{
    if (held.key == key)
        return held.object;
    if (held.object)
        testhost::destroy(held.object);
    held.key = key;
    held.object = testhost::create(cls, args);
    if (fill)
        fill(held.object);
    return held.object;
}

void release_held()
{
    if (held.object)
        testhost::destroy(held.object);
    held = Held();
}

// ---- the cases ------------------------------------------------------------

constexpr long capacities_window[] = {0 /* the minimum */, 100, 10000,
                                      1000000};
constexpr long cumulative_points = 1000000;

void floor_case(benchmark::State &state, const char *what)
{
    t_object *x = object_for("floor", "bench_floor", {}, nullptr);
    const std::string w = what;
    t_symbol *get = gensym("get");
    t_atom zero;
    SETFLOAT(&zero, 0);
    size_t i = 0;
    if (w == "list")
        for (auto _ : state)
            send_point(x, i++);
    else if (w == "float")
        for (auto _ : state)
            testhost::send_float(x, (t_float)(i++ & 1023));
    else if (w == "get")
        for (auto _ : state)
            testhost::send_message_atoms(x, get, 1, &zero);
    else
        for (auto _ : state)
            testhost::send_bang(x);
}

void window_case(benchmark::State &state, const char *cls, long minimum,
                 long capacity)
{
    const long n = capacity ? capacity : minimum;
    t_object *x = object_for(std::string(cls) + "/" + std::to_string(n), cls,
                             {(double)n}, [n](t_object *o) {
                                 for (long i = 0; i < n; i++)
                                     send_point(o, (size_t)i);
                             });
    size_t i = (size_t)n;
    for (auto _ : state)
        send_point(x, i++);
}

// Time stamps 0, 1, 2, ... (y as for send_point) into a window of `n`,
// with a span (0: none) that holds half of them, so that with it each
// point lets one go by the span instead of by the capacity.
void stamps_case(benchmark::State &state, const char *cls, long n, double span)
{
    t_atom p[2];
    auto stamp = [&p](t_object *o, size_t i) {
        SETFLOAT(&p[0], (t_float)i);
        p[1] = points.atoms[i & (Points::count - 1)][1];
        testhost::send_list_atoms(o, 2, p);
    };
    t_object *x = object_for(std::string(cls) + "/stamps/" + std::to_string(n)
                                 + "/" + std::to_string(span),
                             cls,
                             span > 0 ? testhost::Args{(double)n, "-span", span}
                                      : testhost::Args{(double)n},
                             [n, &stamp](t_object *o) {
                                 for (long i = 0; i < n; i++)
                                     stamp(o, (size_t)i);
                             });
    size_t i = (size_t)n;
    for (auto _ : state)
        stamp(x, i++);
}

void cumulative_case(benchmark::State &state, const char *cls)
{
    t_object *x = object_for(cls, cls, {}, [](t_object *o) {
        for (long i = 0; i < cumulative_points; i++)
            send_point(o, (size_t)i);
    });
    size_t i = 0;
    for (auto _ : state)
        send_point(x, i++);
}

// The accumulators with a half-life: after a million points, each point
// either moving x on by 0.5 (time stamps: the sums scaled every point) or
// with x drawn from 1000 values as above (mostly below the largest x: each
// point weighed on its own).
void halflife_case(benchmark::State &state, const char *cls, double halflife,
                   bool rising)
{
    t_atom rise[2];
    auto send = [&rise, rising](t_object *o, size_t i) {
        if (!rising) {
            send_point(o, i);
            return;
        }
        SETFLOAT(&rise[0], (t_float)(0.5 * (double)(i & ((1u << 22) - 1))));
        rise[1] = points.atoms[i & (Points::count - 1)][1];
        testhost::send_list_atoms(o, 2, rise);
    };
    const std::string key = std::string(cls) + "/halflife/" + std::to_string(halflife)
                            + (rising ? "/rising" : "/drawn");
    t_object *x = object_for(key, cls, {"-halflife", halflife}, [&send](t_object *o) {
        for (long i = 0; i < cumulative_points; i++)
            send(o, (size_t)i);
    });
    size_t i = cumulative_points;
    for (auto _ : state)
        send(x, i++);
}

void ringkeep_case(benchmark::State &state, const char *what, long capacity)
{
    t_object *x = object_for("ringkeep/" + std::to_string(capacity),
                             "ringkeep", {(double)capacity},
                             [capacity](t_object *o) {
                                 for (long i = 0; i < capacity; i++)
                                     testhost::send_float(o, (t_float)i);
                             });
    const std::string w = what;
    t_symbol *get = gensym("get");
    t_atom newest; // the value a "get" reaches last: the longest walk
    SETFLOAT(&newest, 0);
    size_t i = 0;
    if (w == "float")
        for (auto _ : state)
            testhost::send_float(x, (t_float)(i++ & 1023));
    else if (w == "get")
        for (auto _ : state)
            testhost::send_message_atoms(x, get, 1, &newest);
    else
        for (auto _ : state)
            testhost::send_bang(x);
    if (w == "dump")
        state.SetItemsProcessed(state.iterations() * capacity);
}

// ---- the ratio table --------------------------------------------------------

struct Case {
    std::string name;  // as Google Benchmark shows it
    std::string floor; // the floor case it is compared with
    long per = 1;      // messages a run sends (a dump: the values it sends)
};
std::vector<Case> cases;

// `iterations` 0 lets Google Benchmark choose.
void add(const std::string &name, const std::string &floor, long per,
         std::function<void(benchmark::State &)> fn, long iterations = 0)
{
    auto *b = benchmark::RegisterBenchmark(
        name.c_str(), [fn](benchmark::State &s) { fn(s); });
    b->Unit(benchmark::kNanosecond);
    if (iterations)
        b->Iterations(iterations);
    cases.push_back({name, floor, per});
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {} // plain text, for logs
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration) {
                // With repetitions the best one counts: on a busy machine
                // the others mostly measure the neighbours.
                const double ns = r.GetAdjustedRealTime();
                auto it = ns_.find(r.run_name.function_name);
                if (it == ns_.end() || ns < it->second)
                    ns_[r.run_name.function_name] = ns;
            }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\n%-34s %14s %10s\n", "case", "ns", "x floor");
        for (const Case &c : cases) {
            auto it = ns_.find(c.name), fl = ns_.find(c.floor);
            if (it == ns_.end())
                continue;
            printf("%-34s %14.1f", c.name.c_str(), it->second);
            if (fl != ns_.end() && c.name != c.floor)
                printf(" %10.2f", it->second / c.per / fl->second);
            printf("%s\n", c.per > 1 ? "  (per value sent)" : "");
        }
        fflush(stdout);
    }

private:
    std::map<std::string, double> ns_;
};

} // namespace

int main(int argc, char **argv)
{
    load_all();
    testhost::load(floor_setup);
    testhost::set_recording(false);

    for (const char *w : {"list", "float", "get", "bang"})
        add(std::string("floor/") + w, "", 1,
            [w](benchmark::State &s) { floor_case(s, w); });

    struct Win {
        const char *cls;
        long minimum;
    };
    for (Win win : {Win{"quadwin", 3}, Win{"slopewin", 2}})
        for (long cap : capacities_window) {
            const long n = cap ? cap : win.minimum;
            // Every so many points a window rebuilds its sums from the
            // points it holds: run long enough to include a few rebuilds.
            add(std::string(win.cls) + "/point/" + std::to_string(n),
                "floor/list", 1,
                [win, cap](benchmark::State &s) {
                    window_case(s, win.cls, win.minimum, cap);
                },
                std::max(2 * n, 300000L));
        }
    for (Win win : {Win{"quadwin", 3}, Win{"slopewin", 2}})
        for (long n : {10000L, 1000000L})
            for (bool span : {false, true})
                add(std::string(win.cls) + (span ? "/stamps_span/" : "/stamps/")
                        + std::to_string(n),
                    "floor/list", 1,
                    [win, n, span](benchmark::State &s) {
                        stamps_case(s, win.cls, n, span ? (double)(n / 2) : 0);
                    },
                    std::max(2 * n, 300000L));
    for (const char *cls : {"quadacc", "slopeacc"})
        add(std::string(cls) + "/point/after_1000000", "floor/list", 1,
            [cls](benchmark::State &s) { cumulative_case(s, cls); });
    for (const char *cls : {"quadacc", "slopeacc"})
        for (double h : {0.05, 100.0})
            for (bool rising : {true, false}) {
                char name[96];
                std::snprintf(name, sizeof name, "%s/point/halflife_%g/%s", cls, h,
                              rising ? "x_rising_0.5" : "x_drawn");
                add(name, "floor/list", 1, [cls, h, rising](benchmark::State &s) {
                    halflife_case(s, cls, h, rising);
                });
            }
    for (long cap : {3L, 100L, 10000L, 1000000L})
        for (const char *w : {"float", "get", "dump"}) {
            const std::string floor =
                std::string("floor/") + (std::string(w) == "dump" ? "bang" : w);
            add(std::string("ringkeep/") + w + "/" + std::to_string(cap),
                floor, std::string(w) == "dump" ? cap : 1,
                [w, cap](benchmark::State &s) { ringkeep_case(s, w, cap); });
        }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    release_held();
    benchmark::Shutdown();
    return 0;
}
