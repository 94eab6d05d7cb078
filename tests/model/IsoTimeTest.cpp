// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/IsoTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <utility>

namespace nolvar {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-15T10:15:02.123Z
const TReceiveTime kT0 =
    TReceiveTime{} + sys_days{2026y / December / 15}.time_since_epoch() + 10h + 15min + 2s + 123ms;

// The cases pin two rules. Digits below the millisecond are dropped towards the past, so one
// millisecond before the epoch lies in the last second of 1969 and has no negative fraction. The
// millisecond carries into the seconds: 123 + 876 gives .999, and 123 + 877 gives 1000, which is
// written as second 03 with .000.
TEST(IsoTime, IsIso8601InUtcWithMilliseconds)
{
    const std::pair<TReceiveTime, const char*> cases[] = {
        {kT0, "2026-12-15T10:15:02.123Z"},
        {TReceiveTime{}, "1970-01-01T00:00:00.000Z"},
        {TReceiveTime{} - 1ms, "1969-12-31T23:59:59.999Z"},
        {TReceiveTime{sys_days{2024y / February / 29}} + 24h - 1us, "2024-02-29T23:59:59.999Z"},
        {kT0 + 999us, "2026-12-15T10:15:02.123Z"}, // cut, never rounded up
        {kT0 + 876ms, "2026-12-15T10:15:02.999Z"}, // the same second again
        {kT0 + 877ms, "2026-12-15T10:15:03.000Z"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(IsoTime(time), text);
    }
}

TEST(ParseIsoTime, ReadsExactlyTheWrittenForm)
{
    struct TCase
    {
        const char* text;
        // Besides being the expected return value, this decides whether the parsed time is written
        // back and compared.
        bool ok;
    };
    // The range rows sit on either side of the clock's limits in whole milliseconds: .854 is below
    // .854775807 and .855 is past it; at the early end .146 is after .145224192 and .145 is before
    // it.
    for (const auto& [text, ok] : std::initializer_list<TCase>{
             {"2024-02-29T23:59:59.999Z", true},
             {"2023-02-29T10:00:00.000Z", false}, // no leap day that year
             {"2026-13-01T10:00:00.000Z", false},
             {"2026-12-15T24:00:00.000Z", false},
             {"2026-12-15T10:60:00.000Z", false},
             {"2026-12-15T10:15:02Z", false},
             {"2026-12-15T10:15:02.123", false},
             {"2026-12-15 10:15:02.123Z", false},
             {"2026-12-15T10:15:02.123+00:00", false},
             {"", false},
             // The system clock holds 1677-09-21T00:12:43.145224192Z to
             // 2262-04-11T23:47:16.854775807Z.
             {"2262-04-11T23:47:16.854Z", true},
             {"2262-04-11T23:47:16.855Z", false},
             {"2300-01-01T00:00:00.000Z", false},
             {"1677-09-21T00:12:43.146Z", true},
             {"1677-09-21T00:12:43.145Z", false},
             {"1600-01-01T00:00:00.000Z", false},
         }) {
        TReceiveTime time;
        EXPECT_EQ(ParseIsoTime(text, time), ok) << text;
        // A refused text promises nothing about the time, so the round trip is checked for
        // accepted texts alone.
        if (ok) {
            EXPECT_EQ(IsoTime(time), text);
        }
    }
}

} // namespace
} // namespace nolvar
