// What the unit tests share: loading the objects, and the events an object
// produced written as short lines ("size 3", "post: ...") that compare
// exactly as 32-bit floats (or 64-bit ones in a double-precision build).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "streamfit_objects.h"
#include "weighted_fit.h"

using Lines = std::vector<std::string>;
using testhost::Args;

// The outlet names, left to right, by the number of outlets.
inline std::vector<std::string> outlet_names(t_object *x)
{
    switch (testhost::outlet_count(x)) {
    case 8: return {"a", "b", "c", "err", "min", "max", "size", "fit"};
    case 7: return {"a", "b", "err", "min", "max", "size", "fit"};
    case 3: return {"retrieved", "deleted", "size"};
    default: return {};
    }
}

inline std::string show_value(t_float v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*g",
             std::numeric_limits<t_float>::max_digits10, (double)v);
    return buf;
}

// An expected outlet value, exactly as the object must send it.
inline std::string O(const std::string &outlet, double value)
{
    return outlet + " " + show_value((t_float)value);
}
inline std::string P(const std::string &line) { return "post: " + line; }
inline std::string E(const std::string &line) { return "error: " + line; }

inline std::string show(const testhost::Event &e)
{
    switch (e.kind) {
    case testhost::Event::Outlet:
        return O(outlet_names(e.object).at(e.outlet), e.value);
    case testhost::Event::Post: return P(e.text);
    case testhost::Event::Message: return e.text;
    default: return E(e.text);
    }
}

// Everything since the last call, as lines, but for the messages of the
// fit objects' rightmost outlet (events_with_messages has those too).
inline Lines events()
{
    Lines out;
    for (const auto &e : testhost::take_events())
        if (e.kind != testhost::Event::Message)
            out.push_back(show(e));
    return out;
}

inline Lines events_with_messages()
{
    Lines out;
    for (const auto &e : testhost::take_events())
        out.push_back(show(e));
    return out;
}

// Only the messages, as their text ("fit 1 2 3 0").
inline Lines messages()
{
    Lines out;
    for (const auto &e : testhost::take_events())
        if (e.kind == testhost::Event::Message)
            out.push_back(e.text);
    return out;
}

// Only the outlet values, as (outlet name, value) pairs.
struct Sent {
    std::string outlet;
    t_float value;
};
inline std::vector<Sent> sent()
{
    std::vector<Sent> out;
    for (const auto &e : testhost::take_events())
        if (e.kind == testhost::Event::Outlet)
            out.push_back({outlet_names(e.object).at(e.outlet), e.value});
    return out;
}

// Checks outlet names and order exactly and values within `tol`.
inline void expect_near(const std::vector<Sent> &got,
                        const std::vector<Sent> &want, double tol)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].outlet, want[i].outlet) << "output " << i;
        EXPECT_NEAR(got[i].value, want[i].value, tol)
            << "output " << i << " (" << want[i].outlet << ")";
    }
}

// Compares event lines as expect_near does: console lines and outlet names
// exactly, values within `tol` times their size (at least 1). For reports
// whose last bits depend on the history of the sums.
inline void expect_close_lines(const Lines &got, const Lines &want, double tol)
{
    ASSERT_EQ(got.size(), want.size())
        << "got " << ::testing::PrintToString(got) << "\nwant "
        << ::testing::PrintToString(want);
    for (size_t i = 0; i < got.size(); i++) {
        const size_t gs = got[i].find(' '), ws = want[i].find(' ');
        const std::string gname = got[i].substr(0, gs);
        if (gname == "post:" || gname == "error:" || gs == std::string::npos) {
            EXPECT_EQ(got[i], want[i]);
            continue;
        }
        EXPECT_EQ(gname, want[i].substr(0, ws)) << "output " << i;
        const double g = std::strtod(got[i].c_str() + gs, nullptr);
        const double w = std::strtod(want[i].c_str() + ws, nullptr);
        EXPECT_NEAR(g, w, tol * std::max(1.0, std::fabs(w)))
            << "output " << i << " (" << gname << ")";
    }
}

// A fixture that loads every class, starts each test with no events, and
// deletes the objects it created.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        load_all();
        testhost::clear_events();
    }
    void TearDown() override
    {
        for (t_object *x : made_)
            testhost::destroy(x);
        testhost::run_ticks(1 << 20); // what large releases left to the clock
        testhost::clear_events();
    }
    t_object *make(const char *cls, const Args &args = {})
    {
        t_object *x = testhost::create(cls, args);
        if (x)
            made_.push_back(x);
        return x;
    }
    // Destroys an object made here before the test ends.
    void unmake(t_object *x)
    {
        for (auto it = made_.begin(); it != made_.end(); ++it)
            if (*it == x) {
                made_.erase(it);
                break;
            }
        testhost::destroy(x);
    }
    static void points(t_object *x,
                       const std::vector<std::pair<double, double>> &pts)
    {
        for (const auto &p : pts)
            testhost::send_list(x, {p.first, p.second});
    }
    // Sends the points and returns the events of each, one batch a point.
    static std::vector<Lines>
    each_point(t_object *x, const std::vector<std::pair<double, double>> &pts)
    {
        std::vector<Lines> out;
        for (const auto &p : pts) {
            testhost::send_list(x, {p.first, p.second});
            out.push_back(events());
        }
        return out;
    }

private:
    std::vector<t_object *> made_;
};
