// "clear" on every fit object is its bang under a second name: the same
// outputs, empty or not, and the object goes on from an empty state as after
// a bang. (ringkeep's "clear" is its own method, tested with ringkeep.)
#include "helpers.h"

namespace {

struct FitObject {
    const char *cls;
    Args args;
};

const FitObject FIT_OBJECTS[] = {
    {"quadwin", {4}}, {"quadwin", {4, 1}}, {"slopewin", {3}},
    {"slopewin", {3, 1}}, {"quadacc", {}}, {"slopeacc", {1}},
};

class ClearMessage : public HostTest {
protected:
    // Emptying with bang or with "clear": on an empty object, then twice
    // after the same points.
    Lines run(const FitObject &o, bool by_name);
};

Lines ClearMessage::run(const FitObject &o, bool by_name)
{
    t_object *x = make(o.cls, o.args);
    Lines all;
    auto empty = [&] {
        if (by_name)
            testhost::send_message(x, "clear");
        else
            testhost::send_bang(x);
        Lines got = events();
        all.push_back("--");
        all.insert(all.end(), got.begin(), got.end());
    };
    events();
    empty(); // on an empty object
    const std::vector<std::pair<double, double>> pts = {
        {0, 1}, {1, 2}, {2, 5}, {3, 11}, {5, 2}};
    HostTest::points(x, pts);
    empty();
    HostTest::points(x, pts);
    empty();
    Lines tail = events();
    all.insert(all.end(), tail.begin(), tail.end());
    unmake(x);
    return all;
}

TEST_F(ClearMessage, ActsAsBangOnEveryFitObject)
{
    for (const FitObject &o : FIT_OBJECTS) {
        const Lines by_bang = run(o, false);
        const Lines by_name = run(o, true);
        EXPECT_EQ(by_name, by_bang) << o.cls;
        // Non-empty: the count 0 and nothing else.
        EXPECT_NE(std::find(by_bang.begin(), by_bang.end(), O("size", 0)),
                  by_bang.end())
            << o.cls;
        for (const std::string &line : by_name)
            EXPECT_EQ(line.find("no method"), std::string::npos) << o.cls;
    }
}

} // namespace
