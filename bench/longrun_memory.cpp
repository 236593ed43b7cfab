// Memory of the objects, in the test host with recording off.
//
// First, what a full object holds per point: for each window object and
// ringkeep at CAPACITY (default 10^6), a fresh process (a fork of this one,
// before anything else was allocated) fills one instance and prints its
// resident size (VmRSS) and peak resident size (VmHWM) over the empty
// host's, per point (value) held.
//
// Then long runs: N points (default 10^7) through each fit object and N
// floats through ringkeep. For each object it prints the peak resident size
// (VmHWM) and the resident size (VmRSS) of the process once the object is
// warm (after N/100 messages) and at the end, and fails when the peak grew
// by more than SLACK_KB meanwhile, when the count last sent is not the one
// expected, or when the allocations alive are not what the object should
// hold.
//
//     longrun_memory [N [CAPACITY]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "streamfit_objects.h"

namespace {

constexpr long SLACK_KB = 1024; // allocator and page-rounding noise

struct Memory {
    long hwm_kb = -1, rss_kb = -1;
};

Memory memory()
{
    Memory m;
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return m;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (!strncmp(line, "VmHWM:", 6))
            m.hwm_kb = atol(line + 6);
        else if (!strncmp(line, "VmRSS:", 6))
            m.rss_kb = atol(line + 6);
    }
    fclose(f);
    return m;
}

// Resident size per point of one full object, in a child process.
bool per_point(const char *cls, bool floats, long capacity)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("longrun_memory: fork");
        return false;
    }
    if (pid == 0) {
        const Memory empty = memory();
        t_object *x = testhost::create(cls, {(double)capacity});
        if (!x)
            _exit(1);
        t_atom point[2];
        for (long i = 0; i < capacity; i++) {
            const float v = (float)(i % 100000);
            if (floats) {
                testhost::send_float(x, v);
            } else {
                SETFLOAT(&point[0], v);
                SETFLOAT(&point[1], 0.5f * v);
                testhost::send_list_atoms(x, 2, point);
            }
        }
        const Memory full = memory();
        const double per = 1024.0 / (double)capacity;
        printf("%-8s holding %ld %s: resident +%ld kB (%.1f bytes each), "
               "peak resident +%ld kB (%.1f bytes each) over the empty "
               "host's %ld kB\n",
               cls, capacity, floats ? "values" : "points",
               full.rss_kb - empty.rss_kb,
               (double)(full.rss_kb - empty.rss_kb) * per,
               full.hwm_kb - empty.rss_kb,
               (double)(full.hwm_kb - empty.rss_kb) * per, empty.rss_kb);
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("%-8s holding %ld: the measuring process failed  FAIL\n", cls,
               capacity);
        return false;
    }
    return true;
}

struct Run {
    const char *cls;
    testhost::Args args;
    bool floats;      // ringkeep: floats, not points
    long held;        // points or values it holds once full (0: none)
    long alive_min, alive_max; // allocations alive once full
    bool count_is_n;  // the count sent is the number of points
};

bool run(const Run &r, long n)
{
    t_object *x = testhost::create(r.cls, r.args);
    if (!x) {
        fprintf(stderr, "%s: not created\n", r.cls);
        return false;
    }
    // The count: ringkeep's last outlet; a fit object's last but one, left
    // of its fit messages.
    t_float last_count = -1;
    testhost::connect(x, testhost::outlet_count(x) - (r.floats ? 1 : 2),
                      [&](t_float v) { last_count = v; });
    t_atom point[2];
    SETFLOAT(&point[0], 0);
    SETFLOAT(&point[1], 0);
    Memory start;
    const long warm = n / 100;
    for (long i = 0; i < n; i++) {
        if (i == warm)
            start = memory();
        // x sweeps 0..99999 again and again; y follows a parabola with a
        // wobble, so every fit has something to fit.
        const float xv = (float)(i % 100000);
        const float yv = 0.001f * xv * xv - 3 * xv + (float)(i % 13);
        if (r.floats) {
            testhost::send_float(x, yv);
        } else {
            point[0].a_w.w_float = xv;
            point[1].a_w.w_float = yv;
            testhost::send_list_atoms(x, 2, point);
        }
    }
    const Memory end = memory();
    const t_float want = r.count_is_n ? (t_float)n : (t_float)r.held;
    const long live = testhost::live_node_count();
    bool ok = last_count == want && live >= r.alive_min && live <= r.alive_max
              && end.hwm_kb <= start.hwm_kb + SLACK_KB;
    printf("%-8s %ld messages: count %.0f (expected %.0f), allocations alive %ld "
           "(expected %ld to %ld); peak resident %ld kB after %ld, %ld kB at the end; "
           "resident %ld kB, then %ld kB  %s\n",
           r.cls, n, (double)last_count, (double)want, live, r.alive_min, r.alive_max,
           start.hwm_kb, warm, end.hwm_kb, start.rss_kb, end.rss_kb,
           ok ? "ok" : "FAIL");
    testhost::disconnect_all(x);
    testhost::destroy(x);
    if (testhost::live_node_count() != 0) {
        printf("%-8s nodes left after deletion: %ld  FAIL\n", r.cls,
               testhost::live_node_count());
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? atol(argv[1]) : 10000000;
    const long capacity = argc > 2 ? atol(argv[2]) : 1000000;
    load_all();
    testhost::set_recording(false);
    bool measured = per_point("quadwin", false, capacity);
    measured &= per_point("slopewin", false, capacity);
    measured &= per_point("ringkeep", true, capacity);
    const std::vector<Run> runs = {
        // Windows: a block per 256 points (four or five), maybe a spare, the
        // directory; the front's suffixes, the tree's page and its list.
        {"quadwin", {1000}, false, 1000, 8, 10, false},
        {"slopewin", {1000}, false, 1000, 8, 10, false},
        {"quadacc", {}, false, 0, 0, 0, true},
        {"slopeacc", {}, false, 0, 0, 0, true},
        // Blocks of 256 values, four or five, maybe a spare, the directory.
        {"ringkeep", {1000}, true, 1000, 5, 7, false},
    };
    int failed = 0;
    for (const Run &r : runs)
        failed += !run(r, n);
    printf("long runs: %d passed, %d failed\n", (int)runs.size() - failed, failed);
    return failed || !measured ? 1 : 0;
}
