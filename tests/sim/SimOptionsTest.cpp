// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace nolvar::sim {
namespace {

// Pins the values that apply when nothing but the link is given. A changed default shows up here
// first, before it alters the runs that rely on it.
TEST(SimOptions, DefaultsNeedOnlyTheLink)
{
    const TSimOptions o = ParseSimOptions({"--link", "/tmp/cutter"});
    EXPECT_EQ(o.link, "/tmp/cutter");
    EXPECT_EQ(o.speed, 1.0);
    EXPECT_EQ(o.device.rates.adc, 1.0);
    EXPECT_EQ(o.device.rates.baro, 1.0);
    EXPECT_EQ(o.device.rates.timer, 1.0);
    EXPECT_EQ(o.device.rates.ucmax, 1.0);
    // The seed is optional rather than 0 by default, so the caller can tell a seed that was not
    // given from one typed as 0.
    EXPECT_FALSE(o.seed.has_value());
    EXPECT_EQ(o.duration, 0.0);
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.faults.lineEnd, TLineEnd::CrLf);
    EXPECT_FALSE(o.faults.garbage);
    EXPECT_FALSE(o.faults.badFields);
    EXPECT_EQ(o.overlong, 0u);
    EXPECT_EQ(o.flood, 0u);
    EXPECT_EQ(o.unplugAfter, 0.0);
}

// Sets each option to something other than its default, so one that is parsed but not stored fails
// here. Both spellings are mixed on purpose: "--link=/tmp/c" carries its value in the same
// argument, "--speed" takes it from the next.
TEST(SimOptions, ReadsEveryOption)
{
    const TSimOptions o = ParseSimOptions({"--link=/tmp/c",
                                           "--speed",
                                           "60",
                                           "--adc-hz",
                                           "2",
                                           "--baro-hz=0.5",
                                           "--timer-hz",
                                           "0",
                                           "--ucmax-hz",
                                           "0.2",
                                           "--ascent-rate",
                                           "6",
                                           "--burst-alt",
                                           "25000",
                                           "--seed",
                                           "4294967295",
                                           "--duration",
                                           "1.5",
                                           "--quiet",
                                           "--garbage",
                                           "--line-end",
                                           "lf",
                                           "--overlong",
                                           "2000",
                                           "--bad-fields",
                                           "--flood",
                                           "500",
                                           "--unplug-after",
                                           "10",
                                           "--unplug-for",
                                           "2.5",
                                           "--unplug-every",
                                           "30"});
    EXPECT_EQ(o.link, "/tmp/c");
    EXPECT_EQ(o.speed, 60.0);
    EXPECT_EQ(o.device.rates.adc, 2.0);
    EXPECT_EQ(o.device.rates.baro, 0.5);
    // Zero is a valid rate and turns the timer lines off, unlike a speed of 0, which is refused
    // further down.
    EXPECT_EQ(o.device.rates.timer, 0.0);
    EXPECT_EQ(o.device.rates.ucmax, 0.2);
    EXPECT_EQ(o.device.flight.ascentRate, 6.0);
    EXPECT_EQ(o.device.flight.burstAltitude, 25000.0);
    // 4294967295 is the largest 32-bit seed. The refused cases hold the next number, so the two
    // tests fix the limit from both sides.
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.duration, 1.5);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.faults.garbage);
    EXPECT_EQ(o.faults.lineEnd, TLineEnd::Lf);
    EXPECT_EQ(o.overlong, 2000u);
    EXPECT_TRUE(o.faults.badFields);
    EXPECT_EQ(o.flood, 500u);
    EXPECT_EQ(o.unplugAfter, 10.0);
    EXPECT_EQ(o.unplugFor, 2.5);
    EXPECT_EQ(o.unplugEvery, 30.0);
}

// Pins the flight, supply, timer and silence settings that hold without a profile or any option
// for them.
TEST(SimOptions, NewPartsDefaultToTheFlightAsBefore)
{
    const TSimOptions o = ParseSimOptions({"--link", "/tmp/cutter"});
    EXPECT_EQ(o.profile, "short");
    // With 0 the short profile sets no end of its own; the long one sets 21600 s.
    EXPECT_EQ(o.profileEnd, 0.0);
    EXPECT_EQ(o.device.flight.burstAltitude, 30000.0);
    // Zero means that the balloon does not float and climbs on to the burst altitude.
    EXPECT_EQ(o.device.flight.floatAltitude, 0.0);
    // Infinite means afloat until cut. It matters once a float altitude is given without a time,
    // and it is why a battery end cannot be combined with that.
    EXPECT_TRUE(std::isinf(o.device.flight.floatTime));
    EXPECT_EQ(o.device.flight.descentRateSeaLevel, 5.0);
    EXPECT_EQ(o.device.supply.batteryVolts, 7.4);
    EXPECT_EQ(o.device.supply.batteryDrain, 0.05);
    EXPECT_FALSE(o.device.supply.charging);
    EXPECT_EQ(o.device.timers.ascentMinutes, 180);
    EXPECT_EQ(o.device.timers.descentMinutes, 240);
    EXPECT_FALSE(o.device.timers.running);
    EXPECT_EQ(o.silentAfter, 0.0);
    // The length has a default of its own, so a silence can be asked for by its start alone.
    EXPECT_EQ(o.silentFor, 20.0);
    EXPECT_EQ(o.silentEvery, 0.0);
    EXPECT_TRUE(o.sentLog.empty());
}

// One part of the options after the arguments, and the value it must have.
struct TPartCase
{
    // Also becomes the last part of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<std::string> args; // after --link x
    // Picks the one value a case is about. Flags, counts and texts are turned into a double as
    // well, with 1.0 for true, so that one test body can compare them all.
    std::function<double(const TSimOptions&)> part;
    double expected;
};

class SimOptionParts : public ::testing::TestWithParam<TPartCase>
{};

// Checks one part per case and leaves the others alone, so a failure names the option that broke.
TEST_P(SimOptionParts, AreRead)
{
    std::vector<std::string> args = {"--link", "x"};
    // The link goes in first because parsing refuses arguments without it; the cases then need to
    // list only what they are about.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // Drains depend on a descent summed in quarter seconds: a second in hours is 1e-4.
    const double expected = GetParam().expected;
    // The tolerance is relative: 12600 s may be off by 1.26 s, a drain of 0.5 V an hour by
    // 0.00005. For an expected 0 it shrinks to nothing and the value must match exactly.
    EXPECT_NEAR(GetParam().part(ParseSimOptions(args)), expected, 1e-4 * std::abs(expected));
}

// Named functions for the parts that several cases read; those needed once are lambdas in the
// table.
double FloatAltitude(const TSimOptions& o)
{
    return o.device.flight.floatAltitude;
}
// In seconds: the long profile's three and a half hours are 12600.
double FloatTime(const TSimOptions& o)
{
    return o.device.flight.floatTime;
}
// In volts an hour. With --battery-end this is a worked value: the volts to lose divided by the
// hours until landing.
double Drain(const TSimOptions& o)
{
    return o.device.supply.batteryDrain;
}

// The long profile lands after 5600 + 12600 s and 44.87 min of descent: 5.80 h.
const double kLongLandingHours = (5600.0 + 12600.0 + 44.87 * 60.0) / 3600.0;

// For BatteryEnd the climb takes 30000 / 5 = 6000 s and the descent 2744 s, together 2.429 h, so
// losing 1.2 V needs 0.494 V an hour. The long flight lands after 5.80 h, and 1.5 V over that time
// is 0.258 V an hour. That case puts --profile last, so the drain has to be worked out after all
// arguments are read, not when --battery-end is met.
INSTANTIATE_TEST_SUITE_P(
    Table, SimOptionParts,
    ::testing::Values(
        TPartCase{"LongFloats", {"--profile", "long"}, FloatAltitude, 28000.0},
        TPartCase{"LongFloatsThreeAndAHalfHours", {"--profile=long"}, FloatTime, 12600.0},
        TPartCase{"LongEndsAfterSixHours",
                  {"--profile", "long"},
                  [](const TSimOptions& o) { return o.profileEnd; },
                  21600.0},
        TPartCase{"ShortIsTheDefault", {"--profile", "short"}, FloatAltitude, 0.0},
        // A profile is the base whatever the order; the last of two profiles counts.
        TPartCase{"PartAfterProfile", {"--profile", "long", "--float-for", "600"}, FloatTime, 600},
        TPartCase{"PartBeforeProfile", {"--float-for", "600", "--profile", "long"}, FloatTime, 600},
        TPartCase{"LastProfile", {"--profile", "long", "--profile", "short"}, FloatAltitude, 0},
        TPartCase{"DurationReplacesTheEnd",
                  {"--profile", "long", "--duration", "0"},
                  [](const TSimOptions& o) { return o.profileEnd; },
                  0.0},
        TPartCase{"EarlyBurst",
                  {"--profile", "long", "--burst-alt", "12000"},
                  [](const TSimOptions& o) { return o.device.flight.burstAltitude; },
                  12000.0},
        TPartCase{"FloatAltitude", {"--float-alt", "25000"}, FloatAltitude, 25000.0},
        TPartCase{"DescentRate",
                  {"--descent-rate", "7.5"},
                  [](const TSimOptions& o) { return o.device.flight.descentRateSeaLevel; },
                  7.5},
        TPartCase{"Battery",
                  {"--battery=8.1"},
                  [](const TSimOptions& o) { return o.device.supply.batteryVolts; },
                  8.1},
        TPartCase{"BatteryDrain", {"--battery-drain", "0.4"}, Drain, 0.4},
        // 30 km at 5 m/s and 45.74 min down: 2.429 h to lose 1.2 V.
        TPartCase{
            "BatteryEnd", {"--battery-end", "6.2"}, Drain, 1.2 / ((6000 + 45.74 * 60) / 3600)},
        TPartCase{"BatteryEndOfTheLongFlight",
                  {"--battery", "8.0", "--battery-end", "6.5", "--profile", "long"},
                  Drain,
                  1.5 / kLongLandingHours},
        TPartCase{"BatteryEndAtTheStart", {"--battery-end", "7.4"}, Drain, 0.0},
        TPartCase{"Charging",
                  {"--charging"},
                  [](const TSimOptions& o) { return o.device.supply.charging ? 1.0 : 0.0; },
                  1.0},
        TPartCase{"AscentTimer",
                  {"--ascent-timer", "45"},
                  [](const TSimOptions& o) { return o.device.timers.ascentMinutes; },
                  45.0},
        TPartCase{"DescentTimer",
                  {"--descent-timer", "65535"},
                  [](const TSimOptions& o) { return o.device.timers.descentMinutes; },
                  65535.0},
        TPartCase{"TimersRunning",
                  {"--timers-running"},
                  [](const TSimOptions& o) { return o.device.timers.running ? 1.0 : 0.0; },
                  1.0},
        TPartCase{"SilentAfter",
                  {"--silent-after", "30"},
                  [](const TSimOptions& o) { return o.silentAfter; },
                  30.0},
        TPartCase{"SilentFor",
                  {"--silent-for", "2.5"},
                  [](const TSimOptions& o) { return o.silentFor; },
                  2.5},
        TPartCase{"SilentEveryAloneTimesTheFirst",
                  {"--silent-every", "90"},
                  [](const TSimOptions& o) { return o.silentAfter; },
                  90.0},
        TPartCase{"UnplugTimes",
                  {"--unplug-times", "3"},
                  [](const TSimOptions& o) { return static_cast<double>(o.unplugTimes); },
                  3.0},
        TPartCase{"SilentTimes",
                  {"--silent-times", "2"},
                  [](const TSimOptions& o) { return static_cast<double>(o.silentTimes); },
                  2.0},
        TPartCase{"SentLog",
                  {"--sent-log", "/tmp/sent.jsonl"},
                  [](const TSimOptions& o) { return o.sentLog == "/tmp/sent.jsonl" ? 1.0 : 0.0; },
                  1.0}),
    [](const ::testing::TestParamInfo<TPartCase>& c) { return c.param.name; });

// With no --unplug-after the period also serves as the time of the first unplug, so a run with a
// period of 7 s is first unplugged at 7 s. The silence options follow the same rule, as the table
// above checks.
TEST(SimOptions, UnplugEveryAloneAlsoTimesTheFirstUnplug)
{
    EXPECT_EQ(ParseSimOptions({"--link", "x", "--unplug-every", "7"}).unplugAfter, 7.0);
}

// Help has to be noticed before the missing link is refused, or asking for it would end in an
// error.
TEST(SimOptions, HelpNeedsNoLink)
{
    EXPECT_TRUE(ParseSimOptions({"--help"}).help);
}

// Each parameter is a whole argument list, including the link where it is not the thing being left
// out, so that a list is refused for its own mistake and not for a missing link.
class BadSimOptions : public ::testing::TestWithParam<std::vector<std::string>>
{};

// The exact type matters: a conversion error from the standard library that got through unchanged
// would fail this test.
TEST_P(BadSimOptions, AreRefused)
{
    EXPECT_THROW(ParseSimOptions(GetParam()), EUsage);
}

// Several cases sit just outside a limit: 65536 minutes where 65535 are read, 4294967296 as a
// seed, 7.5 V at the end when the battery starts at 7.4 V. "nan" and "2x" begin like numbers or
// convert as one, and must still be refused. A drain together with a battery end is refused
// because both would set the same value, and --float-for because there is no altitude to float at.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSimOptions,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"--speed", "2"},
        std::vector<std::string>{"--link"}, std::vector<std::string>{"--link", "x", "--bogus"},
        std::vector<std::string>{"--link", "x", "stray"},
        std::vector<std::string>{"--link", "x", "--speed", "0"},
        std::vector<std::string>{"--link", "x", "--speed", "fast"},
        std::vector<std::string>{"--link", "x", "--speed", "2x"},
        std::vector<std::string>{"--link", "x", "--speed", "nan"},
        std::vector<std::string>{"--link", "x", "--adc-hz", "-1"},
        std::vector<std::string>{"--link", "x", "--line-end", "crlf2"},
        std::vector<std::string>{"--link", "x", "--seed", "-1"},
        std::vector<std::string>{"--link", "x", "--seed", "4294967296"},
        std::vector<std::string>{"--link", "x", "--flood", "1.5"},
        std::vector<std::string>{"--link", "x", "--flood", ""},
        std::vector<std::string>{"--link", "x", "--quiet=1"},
        std::vector<std::string>{"--link", "x", "--duration"},
        std::vector<std::string>{"--link", "x", "--profile", "medium"},
        std::vector<std::string>{"--link", "x", "--profile"},
        std::vector<std::string>{"--link", "x", "--battery", "4.9"},
        std::vector<std::string>{"--link", "x", "--battery", "9.6"},
        std::vector<std::string>{"--link", "x", "--battery-drain", "-0.1"},
        // A battery does not charge itself.
        std::vector<std::string>{"--link", "x", "--battery-end", "7.5"},
        std::vector<std::string>{"--link", "x", "--battery", "6", "--battery-end", "6.5"},
        std::vector<std::string>{"--link", "x", "--battery-drain", "0.1", "--battery-end", "6"},
        // A flight that floats until cut has no landing to reach it by.
        std::vector<std::string>{"--link", "x", "--float-alt", "20000", "--battery-end", "6"},
        std::vector<std::string>{"--link", "x", "--float-for", "60"},
        std::vector<std::string>{"--link", "x", "--float-alt", "32001"},
        std::vector<std::string>{"--link", "x", "--descent-rate", "0"},
        std::vector<std::string>{"--link", "x", "--ascent-timer", "65536"},
        std::vector<std::string>{"--link", "x", "--descent-timer", "-1"},
        std::vector<std::string>{"--link", "x", "--timers-running=1"},
        std::vector<std::string>{"--link", "x", "--silent-for", "soon"},
        std::vector<std::string>{"--link", "x", "--sent-log", ""},
        std::vector<std::string>{"--link", "x", "--sent-log"}));

} // namespace
} // namespace nolvar::sim
