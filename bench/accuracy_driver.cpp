// Feeds one fit object, in the test host, a stream of points and prints what
// it sent for the points asked about. bench/accuracy.py drives it.
//
//   accuracy_driver CLASS [ARG...]
//
// The arguments are the object's creation arguments (numbers or symbols).
// Standard input is a sequence of records of three 32-bit floats in the
// machine's byte order: x, y, and a flag. For every record whose flag is not
// 0, one line goes to standard output: the index of the point (from 0), then
// every outlet value sent for it as name=value in C99 hex-float notation,
// and "post" for each console line, in the order they happened.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "streamfit_objects.h"

namespace {

// The float outlets of a fit object, left to right (a parabola has c); an
// outlet right of them sends messages, not floats.
const char *outlet_name(bool parabola, int index)
{
    static const char *quad[] = {"a", "b", "c", "err", "min", "max", "size"};
    static const char *line[] = {"a", "b", "err", "min", "max", "size"};
    if (parabola && index < 7)
        return quad[index];
    if (!parabola && index < 6)
        return line[index];
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLASS [ARG...] < records\n", argv[0]);
        return 2;
    }
    load_all();

    testhost::Args args;
    for (int i = 2; i < argc; i++) {
        char *end;
        const double f = std::strtod(argv[i], &end);
        if (*argv[i] && !*end)
            args.push_back(testhost::Arg(f));
        else
            args.push_back(testhost::Arg(argv[i]));
    }
    t_object *x = testhost::create(argv[1], args);
    if (!x) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 2;
    }
    const bool parabola = argv[1][0] == 'q';
    testhost::clear_events();

    std::vector<float> rec(3 * 4096);
    std::string line;
    unsigned long long index = 0;
    size_t got;
    while ((got = std::fread(rec.data(), 3 * sizeof(float), rec.size() / 3,
                             stdin)) > 0) {
        for (size_t r = 0; r < got; r++, index++) {
            const float *p = &rec[3 * r];
            testhost::send_list(x, {(double)p[0], (double)p[1]});
            if (p[2] == 0) {
                testhost::clear_events();
                continue;
            }
            char buf[64];
            std::snprintf(buf, sizeof buf, "%llu", index);
            line = buf;
            for (const auto &e : testhost::take_events()) {
                if (e.kind == testhost::Event::Message)
                    continue; // the same fit again, as one message
                if (e.kind == testhost::Event::Outlet) {
                    std::snprintf(buf, sizeof buf, " %s=%a",
                                  outlet_name(parabola, e.outlet),
                                  (double)e.value);
                    line += buf;
                } else if (e.kind == testhost::Event::Post
                           || e.kind == testhost::Event::Error) {
                    line += " post";
                }
            }
            line += '\n';
            std::fputs(line.c_str(), stdout);
        }
    }
    testhost::destroy(x);
    return 0;
}
