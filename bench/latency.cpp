// What single messages cost, one at a time: the latency table.
//
// Pd handles messages on its audio thread, so what matters for a patch is
// not the average cost of a message but the slowest one: a message that
// takes longer than an audio block (1.45 ms for 64 samples at 44.1 kHz)
// drops audio. Here every message to an object is timed on its own with a
// steady clock, in-process through the test host with recording off, and
// the table gives the median, the 99.9th percentile and the maximum.
//
// For each object and capacity, and each way x can move (drifting x = k,
// random x, a sawtooth x = k mod P that falls back to 0), a run creates the
// object, fills it (untimed), then times at least 2N+200 messages, enough
// to include every periodic event of a window of N (the sum rebuilds), and
// ends with one-off messages on the full object. Every run is made three
// times, with the same messages to an object made the same way, so message
// i does the same work in each run: each message counts with the fastest
// of its three times, and a spike that the machine adds to one run (an
// interrupt, another process) drops out unless it hits the same message in
// all three. The median, p99.9 and max are of those times; "run max" is
// the smallest of the three runs' slowest messages, spikes and all. The
// cumulative fits, which hold no points, get 10^7 timed points from a fresh
// object. ringkeep also takes gets at random indices after the values of
// the drift runs (as many as the first run sends within a second).
//
// One-off figures, each timed once per run:
//   reset    a point whose x is below everything held (a time stamp that
//            starts again), after the timed messages
//   get 0, get N-1   ringkeep: the newest and the oldest value (drift runs)
//   clear    bang (ringkeep: clear) of the full object
//   size 3   on the full object
//   delete   deleting the full object (its destructor)
// The first run of each x pattern ends with clear, the second with size 3,
// the third with delete; the table gives the fastest of those three.
//
//     bench_latency [--smoke] [--objects a,b,...] [--max-capacity N]
//
// --smoke runs small capacities and short runs, to check the program works.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streamfit_objects.h"

namespace {

using Clock = std::chrono::steady_clock;

inline uint64_t ns_between(Clock::time_point a, Clock::time_point b)
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(b - a)
        .count();
}

// ---- statistics of one run --------------------------------------------------

struct Stats {
    long count = 0;
    double median = 0, p999 = 0, max = 0; // ns
};

// Message times in 1 ns bins up to about a millisecond, slower ones kept
// exactly: exact order statistics at a fixed cost per message.
class Histogram {
public:
    static constexpr size_t bins = 1 << 20;
    Histogram() : counts_(bins, 0) {}
    void clear()
    {
        std::fill(counts_.begin(), counts_.end(), 0u);
        slow_.clear();
        count_ = 0;
    }
    void add(uint64_t ns)
    {
        if (ns < bins)
            counts_[ns]++;
        else
            slow_.push_back(ns);
        count_++;
    }
    Stats stats()
    {
        Stats s;
        s.count = count_;
        if (!count_)
            return s;
        std::sort(slow_.begin(), slow_.end());
        s.median = quantile(0.5);
        s.p999 = quantile(0.999);
        s.max = quantile(1.0);
        return s;
    }

private:
    // The value of rank ceil(q * count), counting from 1.
    double quantile(double q) const
    {
        long rank = (long)((double)count_ * q);
        if ((double)rank < (double)count_ * q)
            rank++;
        rank = std::max(1L, std::min(rank, count_));
        long seen = 0;
        for (size_t i = 0; i < bins; i++) {
            seen += counts_[i];
            if (seen >= rank)
                return (double)i;
        }
        return (double)slow_[(size_t)(rank - seen - 1)];
    }
    std::vector<uint32_t> counts_;
    std::vector<uint64_t> slow_;
    long count_ = 0;
};

// The time of each message of a run, the fastest over the runs so far.
// The first run sets how many messages there are; the others send as many.
class PerMessage {
public:
    void start(bool first, size_t expected)
    {
        first_ = first;
        if (first) {
            times_.clear();
            times_.reserve(expected);
            run_max_ = UINT64_MAX;
        }
        next_ = 0;
        this_max_ = 0;
    }
    void add(uint64_t ns)
    {
        const uint32_t v = (uint32_t)std::min<uint64_t>(ns, UINT32_MAX);
        if (first_)
            times_.push_back(v);
        else
            times_[next_] = std::min(times_[next_], v);
        next_++;
        this_max_ = std::max(this_max_, ns);
    }
    void finish_run() { run_max_ = std::min(run_max_, this_max_); }
    size_t count() const { return times_.size(); }
    double run_max() const { return (double)run_max_; }
    Stats stats(Histogram &h) const
    {
        h.clear();
        for (uint32_t t : times_)
            h.add(t);
        return h.stats();
    }

private:
    std::vector<uint32_t> times_;
    size_t next_ = 0;
    bool first_ = true;
    uint64_t this_max_ = 0, run_max_ = 0;
};

// ---- inputs -------------------------------------------------------------------

enum class Pattern { Drift, Random, Sawtooth };
const char *pattern_name(Pattern p)
{
    switch (p) {
    case Pattern::Drift: return "drift";
    case Pattern::Random: return "random";
    case Pattern::Sawtooth: return "sawtooth";
    }
    return "";
}

// The k-th x and y of a stream. x: k itself, a pseudo-random integer in
// [0, 10^6), or k mod period; y: pseudo-random in [-1000, 1000).
struct Stream {
    Pattern pattern;
    long period;
    uint32_t rx = 12345, ry = 67890;
    static uint32_t step(uint32_t &r)
    {
        r = r * 1664525u + 1013904223u;
        return r >> 8;
    }
    t_float x(long k)
    {
        switch (pattern) {
        case Pattern::Drift: return (t_float)k;
        case Pattern::Random: return (t_float)(step(rx) % 1000000);
        case Pattern::Sawtooth: return (t_float)(k % period);
        }
        return 0;
    }
    t_float y() { return (t_float)((double)step(ry) / (1 << 24) * 2000 - 1000); }
};

// ---- the objects ----------------------------------------------------------------

struct Object {
    const char *cls;
    long minimum;     // smallest capacity; 0: a cumulative fit
    bool floats;      // ringkeep: floats, not points
};

const Object objects[] = {
    {"quadwin", 3, false},  {"slopewin", 2, false}, {"ringkeep", 1, true},
    {"quadacc", 0, false},  {"slopeacc", 0, false},
};

struct Config {
    std::vector<long> capacities;     // besides each object's minimum
    long cumulative_points;           // timed points for the cumulative fits
    long min_messages;                // timed messages at least, per run
    long get_messages;                // ringkeep gets at random indices, at most
    double get_seconds;               // ... and for about this long at most
    std::vector<std::string> only;    // objects to run (all when empty)
    long max_capacity;
};

// What the one-off messages of a run cost (ns; negative: not measured).
struct OneOffs {
    double reset = -1, get_newest = -1, get_oldest = -1, clear = -1,
           size3 = -1, del = -1;
};

enum class Ending { Clear, Size3, Delete };

// The message times of one object, capacity and x pattern over its runs.
PerMessage messages, gets; // gets: ringkeep, at random indices
Histogram histogram;

t_symbol *sym_get, *sym_size, *sym_clear;

template <class F> double time_one(F &&f)
{
    const Clock::time_point a = Clock::now();
    f();
    return (double)ns_between(a, Clock::now());
}

void send_point(t_object *x, t_float xv, t_float yv)
{
    t_atom point[2];
    SETFLOAT(&point[0], xv);
    SETFLOAT(&point[1], yv);
    testhost::send_list_atoms(x, 2, point);
}

void send_get(t_object *x, long i)
{
    t_atom a;
    SETFLOAT(&a, (t_float)i);
    testhost::send_message_atoms(x, sym_get, 1, &a);
}

OneOffs run_once(const Object &o, long n, Pattern pattern, Ending ending,
                 bool first, const Config &cfg)
{
    OneOffs r;
    const bool cumulative = o.minimum == 0;
    Stream in{pattern, cumulative ? 100000 : std::max(2L, n / 2)};
    t_object *x = cumulative ? testhost::create(o.cls)
                             : testhost::create(o.cls, {(double)n});
    if (!x) {
        fprintf(stderr, "bench_latency: %s %ld not created\n", o.cls, n);
        exit(1);
    }
    const long fill = cumulative ? 0 : n;
    const long timed = cumulative ? cfg.cumulative_points
                                  : std::max(2 * n + 200, cfg.min_messages);
    long k = 0;
    for (; k < fill; k++) {
        const t_float xv = in.x(k);
        if (o.floats)
            testhost::send_float(x, xv);
        else
            send_point(x, xv, in.y());
    }
    messages.start(first, (size_t)timed);
    if (o.floats) {
        for (long end = k + timed; k < end; k++) {
            const t_float xv = in.x(k);
            const Clock::time_point a = Clock::now();
            testhost::send_float(x, xv);
            messages.add(ns_between(a, Clock::now()));
        }
    } else {
        t_atom point[2];
        SETFLOAT(&point[0], 0);
        SETFLOAT(&point[1], 0);
        for (long end = k + timed; k < end; k++) {
            point[0].a_w.w_float = in.x(k);
            point[1].a_w.w_float = in.y();
            const Clock::time_point a = Clock::now();
            testhost::send_list_atoms(x, 2, point);
            messages.add(ns_between(a, Clock::now()));
        }
    }
    messages.finish_run();

    if (o.floats) {
        if (pattern == Pattern::Drift) {
            r.get_newest = time_one([&] { send_get(x, 0); });
            r.get_oldest = time_one([&] { send_get(x, n - 1); });
            // The first run sends as many as fit in the time allowed.
            const size_t count =
                first ? (size_t)cfg.get_messages : gets.count();
            gets.start(first, count);
            uint32_t ri = 4242;
            const Clock::time_point start = Clock::now();
            for (size_t i = 0; i < count; i++) {
                const long idx = (long)(Stream::step(ri) % (uint32_t)n);
                const Clock::time_point a = Clock::now();
                send_get(x, idx);
                const Clock::time_point b = Clock::now();
                gets.add(ns_between(a, b));
                if (first && (double)ns_between(start, b) > cfg.get_seconds * 1e9)
                    break;
            }
            gets.finish_run();
        }
    } else {
        // Below everything held, and below anything the stream sends.
        r.reset = time_one([&] { send_point(x, -1, in.y()); });
    }

    switch (ending) {
    case Ending::Clear:
        if (o.floats)
            r.clear = time_one(
                [&] { testhost::send_message_atoms(x, sym_clear, 0, nullptr); });
        else
            r.clear = time_one([&] { testhost::send_bang(x); });
        testhost::destroy(x);
        break;
    case Ending::Size3:
        if (!cumulative) {
            t_atom three;
            SETFLOAT(&three, 3);
            r.size3 = time_one(
                [&] { testhost::send_message_atoms(x, sym_size, 1, &three); });
        }
        testhost::destroy(x);
        break;
    case Ending::Delete:
        r.del = time_one([&] { testhost::destroy(x); });
        break;
    }
    return r;
}

// ---- the table --------------------------------------------------------------------

// A time in microseconds, to about three significant figures.
std::string us(double ns)
{
    char buf[32];
    if (ns < 0)
        return "-";
    const double u = ns / 1000;
    if (u < 10)
        snprintf(buf, sizeof buf, "%.3f", u);
    else if (u < 1000)
        snprintf(buf, sizeof buf, "%.1f", u);
    else
        snprintf(buf, sizeof buf, "%.0f", u);
    return buf;
}

// The fastest of the runs for each figure; a figure a run did not measure
// (negative) does not count.
double fastest(double a, double b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

OneOffs fastest(const OneOffs &a, const OneOffs &b)
{
    OneOffs o;
    o.reset = fastest(a.reset, b.reset);
    o.get_newest = fastest(a.get_newest, b.get_newest);
    o.get_oldest = fastest(a.get_oldest, b.get_oldest);
    o.clear = fastest(a.clear, b.clear);
    o.size3 = fastest(a.size3, b.size3);
    o.del = fastest(a.del, b.del);
    return o;
}

std::string capacity_label(const Object &o, long n, const Config &cfg)
{
    if (o.minimum == 0)
        return std::to_string(cfg.cumulative_points) + " pts";
    return std::to_string(n);
}

void print_header()
{
    printf("%-9s %12s %-14s %10s %10s %10s %10s %10s %10s\n", "object",
           "capacity", "messages", "count", "median", "p99.9", "max",
           "run max", "reset");
}

void print_row(const char *cls, const std::string &cap, const char *what,
               const PerMessage &m, double extra)
{
    const Stats s = m.stats(histogram);
    printf("%-9s %12s %-14s %10ld %10s %10s %10s %10s %10s\n", cls,
           cap.c_str(), what, s.count, us(s.median).c_str(),
           us(s.p999).c_str(), us(s.max).c_str(), us(m.run_max()).c_str(),
           us(extra).c_str());
    fflush(stdout);
}

bool wanted(const Config &cfg, const char *cls)
{
    if (cfg.only.empty())
        return true;
    return std::find(cfg.only.begin(), cfg.only.end(), cls) != cfg.only.end();
}

// The clock alone, read twice in a row `count` times, three runs: what
// every figure includes, and what the machine's own interruptions add.
void timer_alone(long count)
{
    for (int run = 0; run < 3; run++) {
        messages.start(run == 0, (size_t)count);
        for (long i = 0; i < count; i++) {
            const Clock::time_point a = Clock::now();
            messages.add(ns_between(a, Clock::now()));
        }
        messages.finish_run();
    }
    print_row("clock", "-", "timer alone", messages, -1);
}

void usage()
{
    fprintf(stderr,
            "usage: bench_latency [--smoke] [--objects a,b,...] [--max-capacity N]\n");
    exit(2);
}

} // namespace

int main(int argc, char **argv)
{
    Config cfg{{1000, 100000, 1000000, 16777216}, 10000000, 300000, 100000,
               1.0, {}, 16777216};
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--smoke")) {
            cfg.capacities = {1000};
            cfg.cumulative_points = 10000;
            cfg.min_messages = 5000;
            cfg.get_messages = 1000;
            cfg.get_seconds = 0.1;
        } else if (!strcmp(argv[i], "--objects") && i + 1 < argc) {
            std::string list = argv[++i];
            size_t start = 0;
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos)
                    comma = list.size();
                cfg.only.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (!strcmp(argv[i], "--max-capacity") && i + 1 < argc) {
            cfg.max_capacity = atol(argv[++i]);
        } else {
            usage();
        }
    }

    load_all();
    testhost::set_recording(false);
    sym_get = gensym("get");
    sym_size = gensym("size");
    sym_clear = gensym("clear");

    printf("Single messages, in-process (test host, recording off), each "
           "timed on its own, microseconds. Three identical runs; each "
           "message counts with the fastest of its three times.\n"
           "x: drift x = k; random in [0, 10^6); sawtooth x = k mod P, "
           "P = N/2 (cumulative fits: 100000). Windows are filled first, then "
           "timed for max(2N+200, %ld) messages.\n"
           "run max: the smallest of the 3 runs' slowest messages, machine "
           "noise included. reset: one point with x below everything held, after "
           "the timed messages (fastest of 3).\n"
           "The clock rows: the clock alone, read twice in a row, as often as "
           "in the shortest and the longest runs (in every figure).\n\n",
           cfg.min_messages);
    print_header();
    long longest = std::max(cfg.min_messages, cfg.cumulative_points);
    for (long c : cfg.capacities)
        if (c <= cfg.max_capacity)
            longest = std::max(longest, 2 * c + 200);
    timer_alone(cfg.min_messages);
    timer_alone(longest);

    struct OneOffRow {
        std::string cls, cap;
        OneOffs once;
    };
    std::vector<OneOffRow> oneoffs;

    for (const Object &o : objects) {
        if (!wanted(cfg, o.cls))
            continue;
        std::vector<long> caps;
        if (o.minimum == 0) {
            caps = {0};
        } else {
            caps.push_back(o.minimum);
            for (long c : cfg.capacities)
                if (c > o.minimum && c <= cfg.max_capacity)
                    caps.push_back(c);
        }
        for (long n : caps) {
            const std::string cap = capacity_label(o, n, cfg);
            OneOffs once;
            for (Pattern p : {Pattern::Drift, Pattern::Random, Pattern::Sawtooth}) {
                double reset = -1;
                bool first = true;
                for (Ending e : {Ending::Clear, Ending::Size3, Ending::Delete}) {
                    const OneOffs r = run_once(o, n, p, e, first, cfg);
                    first = false;
                    reset = fastest(reset, r.reset);
                    once = fastest(once, r);
                }
                std::string what = std::string(o.floats ? "float " : "point ")
                                   + pattern_name(p);
                print_row(o.cls, cap, what.c_str(), messages, reset);
            }
            if (o.floats)
                print_row(o.cls, cap, "get random i", gets, -1);
            oneoffs.push_back({o.cls, cap, once});
        }
    }

    printf("\nOne-off messages on a full object, microseconds, the fastest "
           "of 3 runs (get: the drift runs; clear, size 3, delete: one run "
           "after each x pattern).\n"
           "Fits: clear is bang; ringkeep: get 0 is the newest value, get N-1 "
           "the oldest.\n\n");
    printf("%-9s %12s %10s %10s %12s %12s %12s\n", "object", "capacity",
           "get 0", "get N-1", "clear", "size 3", "delete");
    for (const OneOffRow &r : oneoffs)
        printf("%-9s %12s %10s %10s %12s %12s %12s\n", r.cls.c_str(),
               r.cap.c_str(), us(r.once.get_newest).c_str(),
               us(r.once.get_oldest).c_str(), us(r.once.clear).c_str(),
               us(r.once.size3).c_str(), us(r.once.del).c_str());
    return 0;
}
