// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/LineAge.h"

#include <gtest/gtest.h>

#include <chrono>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it.
struct TFakeClock
{
    std::chrono::steady_clock::time_point now{1h};
    TLineAge::TClock clock()
    {
        // The returned function refers to this object, so the fake clock must outlive the age that
        // uses it and must stay where it is.
        return [this] { return now; };
    }
};

TEST(LineAge, NothingBeforeTheFirstLineThenTheTimeSinceTheLastOne)
{
    TFakeClock fake;
    TLineAge age(fake.clock());
    EXPECT_FALSE(age.Age().has_value());
    EXPECT_FALSE(age.Stale());
    fake.now += 1h; // silence before the first line is no stale link

    EXPECT_FALSE(age.Stale());
    age.Heard();
    EXPECT_EQ(age.Age(), 0ms);
    fake.now += 3999ms;
    EXPECT_EQ(age.Age(), 3999ms);

    age.Heard();
    // The limit of ten seconds is inclusive: 9999 ms is still fresh, and one millisecond more is
    // stale.
    fake.now += 9999ms;
    EXPECT_FALSE(age.Stale());
    fake.now += 1ms;
    EXPECT_TRUE(age.Stale());
    EXPECT_EQ(age.Age(), 10s);

    age.Heard(); // the link is back
    EXPECT_FALSE(age.Stale());
    // Puts the object back to its state before the first line, where there is no age at all.
    age.Forget();
    EXPECT_FALSE(age.Age().has_value());
}

// Units are cut, not rounded: 2 h 7 min 59 s reads 2 h 07 min. The second unit has two digits, and
// a negative age counts as zero.
TEST(LineAge, TextInWholeSecondsThenMinutesThenHours)
{
    const struct
    {
        std::chrono::milliseconds age;
        const char* text;
    } cases[] = {
        {0ms, "last line 0 s ago"},          {999ms, "last line 0 s ago"},
        {3999ms, "last line 3 s ago"},       {59999ms, "last line 59 s ago"},
        {60s, "last line 1 min 00 s ago"},   {3599s, "last line 59 min 59 s ago"},
        {3600s, "last line 1 h 00 min ago"}, {2h + 7min + 59s, "last line 2 h 07 min ago"},
        {-5s, "last line 0 s ago"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineAgeText(c.age), c.text) << c.age.count();
    }
}

} // namespace
} // namespace nolvar
