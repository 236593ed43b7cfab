// Feeds one fit object a stream of points in the test host and exits: the
// program whose instructions scripts/cross-insns.sh counts (under qemu, one
// instruction at a time), once with few points and once with more, so that
// the difference is what the points cost. A window may be given a span,
// an accumulator a half-life (the x stream below moves 0.5 a point).
//     insn_driver CLASS CAPACITY POINTS [SPAN | HALFLIFE]
// SPAN or HALFLIFE is given as -span SPAN or -halflife HALFLIFE.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "streamfit_objects.h"

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s CLASS CAPACITY POINTS [SPAN | HALFLIFE]\n", argv[0]);
        return 2;
    }
    load_all();
    testhost::set_recording(false);
    const bool window = std::strstr(argv[1], "win") != nullptr;
    testhost::Args args;
    if (window)
        args.push_back(std::atof(argv[2]));
    if (argc == 5) {
        args.push_back(window ? "-span" : "-halflife");
        args.push_back(std::atof(argv[4]));
    }
    t_object *x = testhost::create(argv[1], args);
    if (!x)
        return 1;
    const long n = std::atol(argv[3]);
    t_atom point[2];
    for (long i = 0; i < n; i++) {
        // Time stamps near 10^6 with a noisy parabola on them.
        const double t = 1e6 + 0.5 * (double)i;
        SETFLOAT(&point[0], (t_float)t);
        SETFLOAT(&point[1], (t_float)(0.001 * (double)(i % 1000) * (double)(i % 1000)
                                      + std::sin((double)i)));
        testhost::send_list_atoms(x, 2, point);
    }
    testhost::destroy(x);
    return 0;
}
