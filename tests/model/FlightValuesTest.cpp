// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/FlightValues.h"

#include "flight/StandardAtmosphere.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace nolvar {

void PrintTo(TFlightPhase phase, std::ostream* out)
{
    *out << FlightPhaseName(phase);
}

namespace {

using namespace std::chrono_literals;
using Phase = TFlightPhase;

const TReceiveTime kT0 = TReceiveTime{} + 1'700'000'000s;

// A moment `seconds` into the flight, on a clock that stepped by clockStep seconds (the UTC
// label only: the monotonic clock never steps).
TReceiveStamp At(double seconds, double clockStep = 0.0)
{
    const auto since = [](double s) {
        return std::chrono::duration_cast<TReceiveTime::duration>(std::chrono::duration<double>(s));
    };
    const TReceiveStamp steady = TReceiveStamp::Steady(kT0 + since(seconds));
    return {steady.utc + since(clockStep), steady.monotonic};
}

// Seconds into the flight, on the monotonic clock.
double SecondsOf(const TReceiveStamp& at)
{
    return std::chrono::duration<double>(at.monotonic - At(0).monotonic).count();
}

// A stretch of a flight at a constant vertical rate.
struct TLeg
{
    double seconds;
    double rate; // m/s
};

struct TFlightCase
{
    const char* name;
    std::vector<TLeg> legs;
    double noiseHpa = 0.03;    // uniform, as the barometer's; readings in hundredths of a hPa
    double hz = 1.0;           // readings per second
    double batchSeconds = 0.0; // > 0: receive times cut to batches of this length
    std::optional<double> badReadingAt = std::nullopt; // seconds: readings far off from there
    int badReadings = 1;                               // in a row
    std::optional<double> clockStepAt = std::nullopt;  // seconds: the system clock steps there
    double clockStep = 0.0;                            // by this many seconds
    // Expected:
    std::vector<Phase> phases;                    // every phase taken, in order, from the start
    std::optional<double> burstAt = std::nullopt; // seconds
    double rateTolerance = 0.5;                   // m/s, well inside each leg
    double maxTolerance = 30.0;                   // m
};

std::ostream& operator<<(std::ostream& out, const TFlightCase& flightCase)
{
    return out << flightCase.name;
}

constexpr double kGround = 120.0; // m above sea level

// Flies the case's legs and checks the rate inside each leg as it goes.
struct TFlown
{
    TFlightValues values;
    std::vector<Phase> phases{Phase::OnGround};
    double highest = kGround;
};

TFlown Fly(const TFlightCase& c)
{
    TFlown flown;
    std::mt19937 random(12345);
    const auto noise = [&] {
        return (static_cast<double>(random()) / 4294967296.0 * 2.0 - 1.0) * c.noiseHpa;
    };
    double altitude = kGround;
    double t = 0.0;
    const double step = 1.0 / c.hz;
    const double window = TFlightSettings{}.rateWindowSeconds;
    for (const TLeg& leg : c.legs) {
        const double legStart = t;
        for (; t < legStart + leg.seconds - 1e-9; t += step) {
            altitude += leg.rate * step;
            flown.highest = std::max(flown.highest, altitude);
            double pressure = std::round((StandardPressureHpa(altitude) + noise()) * 100.0) / 100.0;
            if (c.badReadingAt && t > *c.badReadingAt - step / 2 &&
                t < *c.badReadingAt + (c.badReadings - 0.5) * step) {
                pressure /= 10.0; // a dropped digit: thousands of metres too high
            }
            double received = t;
            if (c.batchSeconds > 0.0) {
                received = std::ceil(t / c.batchSeconds) * c.batchSeconds;
            }
            const bool stepped = c.clockStepAt && received >= *c.clockStepAt;
            flown.values.AddPressure(At(received, stepped ? c.clockStep : 0.0), pressure);
            if (flown.values.Phase() != flown.phases.back()) {
                flown.phases.push_back(flown.values.Phase());
            }
            if (t - legStart > window + c.batchSeconds + 1.0) {
                const auto rate = flown.values.VerticalRate();
                EXPECT_TRUE(rate.has_value()) << "t = " << t;
                if (rate) {
                    EXPECT_NEAR(*rate, leg.rate, c.rateTolerance) << "t = " << t;
                }
            }
        }
    }
    return flown;
}

class FlightValuesTable : public testing::TestWithParam<TFlightCase>
{};

TEST_P(FlightValuesTable, PhasesRateMaximumAndBurst)
{
    const TFlightCase& c = GetParam();
    const TFlown flown = Fly(c);
    const TFlightValues& values = flown.values;

    EXPECT_EQ(flown.phases, c.phases);
    ASSERT_TRUE(values.MaxAltitude().has_value());
    EXPECT_NEAR(*values.MaxAltitude(), flown.highest, c.maxTolerance);
    if (c.burstAt) {
        ASSERT_TRUE(values.BurstTime().has_value());
        EXPECT_NEAR(SecondsOf(*values.BurstTime()), *c.burstAt, 5.0);
    } else {
        EXPECT_FALSE(values.BurstTime().has_value());
    }
    // A launch is known exactly when the flight left the ground.
    const bool launched = c.phases.size() > 1 && c.phases[1] == Phase::Ascent;
    EXPECT_EQ(values.LaunchTime().has_value(), launched);
    if (launched && c.legs.front().rate == 0.0) {
        EXPECT_NEAR(SecondsOf(*values.LaunchTime()), c.legs.front().seconds, 20.0);
    }
}

// Ascent 5 m/s, descent under the parachute about 6 m/s low down and 15 m/s high up.
const TFlightCase kFlights[] = {
    {.name = "on the ground, noisy",
     .legs = {{1800, 0.0}},
     .phases = {Phase::OnGround},
     .rateTolerance = 0.2},
    {.name = "launch and ascent",
     .legs = {{300, 0.0}, {3600, 5.0}},
     .phases = {Phase::OnGround, Phase::Ascent}},
    {.name = "ascent then float",
     .legs = {{300, 0.0}, {4000, 5.0}, {1800, 0.0}},
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Float}},
    {.name = "ascent, burst at 30 km, descent",
     .legs = {{300, 0.0}, {5976, 5.0}, {300, -15.0}},
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Descent},
     .burstAt = 6276.0,
     .rateTolerance = 1.0},
    {.name = "float for an hour, then cut",
     .legs = {{300, 0.0}, {5000, 5.0}, {3600, 0.0}, {600, -12.0}},
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Float, Phase::Descent},
     .burstAt = 8900.0},
    {.name = "whole flight to the landing",
     .legs = {{300, 0.0}, {4000, 5.0}, {1600, -10.0}, {667, -6.0}, {600, 0.0}},
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Descent, Phase::OnGround},
     .burstAt = 4300.0},
    {.name = "one wild reading in the ascent",
     .legs = {{300, 0.0}, {3000, 5.0}},
     .badReadingAt = 2000.0,
     .phases = {Phase::OnGround, Phase::Ascent}},
    {.name = "one wild reading in the float",
     .legs = {{300, 0.0}, {4000, 5.0}, {1800, 0.0}},
     .badReadingAt = 5000.0,
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Float}},
    {.name = "two wild readings in a row in the ascent",
     .legs = {{300, 0.0}, {3000, 5.0}, {600, -10.0}},
     .badReadingAt = 2000.0,
     .badReadings = 2,
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Descent},
     .burstAt = 3300.0,
     .rateTolerance = 1.0},
    {.name = "three wild readings in a row in the float",
     .legs = {{300, 0.0}, {4000, 5.0}, {1800, 0.0}},
     .badReadingAt = 5000.0,
     .badReadings = 3,
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Float}},
    {.name = "the clock steps back 50 s in the ascent",
     .legs = {{300, 0.0}, {3000, 5.0}},
     .clockStepAt = 1000.0,
     .clockStep = -50.0,
     .phases = {Phase::OnGround, Phase::Ascent}},
    {.name = "the clock steps forward an hour in the descent",
     .legs = {{300, 0.0}, {3000, 5.0}, {1200, -10.0}, {600, 0.0}},
     .clockStepAt = 3800.0,
     .clockStep = 3600.0,
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Descent, Phase::OnGround},
     .burstAt = 3300.0,
     .rateTolerance = 1.0},
    {.name = "ten readings a second, received in batches of 0.3 s",
     .legs = {{300, 0.0}, {1200, 5.0}, {600, 0.0}},
     .hz = 10.0,
     .batchSeconds = 0.3,
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Float},
     .rateTolerance = 0.3},
    {.name = "slow drift in the float stays in the dead band",
     .legs = {{300, 0.0}, {3000, 5.0}, {600, 0.0}, {900, 0.75}, {900, -0.75}},
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Float}},
    {.name = "a lift of 12 m on the ground is no launch",
     .legs = {{300, 0.0}, {4, 3.0}, {300, 0.0}, {4, -3.0}, {300, 0.0}},
     .phases = {Phase::OnGround},
     .rateTolerance = 0.2},
    {.name = "a dip in the ascent is no burst once it climbs past it",
     .legs = {{300, 0.0}, {2000, 5.0}, {200, -2.0}, {2000, 5.0}},
     .phases = {Phase::OnGround, Phase::Ascent, Phase::Descent, Phase::Ascent}},
};

std::string CaseName(const testing::TestParamInfo<TFlightCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Flights, FlightValuesTable, testing::ValuesIn(kFlights), CaseName);

TEST(FlightValues, AltitudeIsTheMedianOfTheLastThreeReadings)
{
    TFlightValues values;
    EXPECT_FALSE(values.Altitude().has_value());
    EXPECT_FALSE(values.MaxAltitude().has_value());
    EXPECT_FALSE(values.VerticalRate().has_value());
    const auto altitude = values.AddPressure(At(0), 11.97);
    ASSERT_TRUE(altitude.has_value());
    EXPECT_NEAR(*altitude, 30000.0, 5.0);
    EXPECT_EQ(values.Altitude(), altitude); // the first reading alone

    values.AddPressure(At(1), StandardPressureHpa(30010.0));
    // A reading 400 m off, within reach of a fast fall: its own altitude comes back, the
    // altitude shown and the maximum stay.
    EXPECT_NEAR(*values.AddPressure(At(2), StandardPressureHpa(30410.0)), 30410.0, 0.01);
    EXPECT_NEAR(*values.Altitude(), 30010.0, 5.0);
    EXPECT_NEAR(*values.MaxAltitude(), 30010.0, 5.0);
    values.AddPressure(At(3), StandardPressureHpa(30020.0));
    EXPECT_NEAR(*values.Altitude(), 30020.0, 0.01);
    EXPECT_EQ(values.WildReadings(), 0u);
}

// A dropped digit puts a reading tens of kilometres off; up to maxWildRun of them in a row
// are ignored. A longer run, each reading plausible from the one before, is the flight:
// then the first readings were the wild ones.
TEST(FlightValues, WildReadingsAreIgnoredUnlessTheyGoOn)
{
    const TFlightSettings settings;
    TFlightValues values;
    values.AddPressure(At(0), StandardPressureHpa(12000.0));
    for (std::size_t i = 1; i <= settings.maxWildRun; ++i) {
        EXPECT_FALSE(values.AddPressure(At(double(i)), StandardPressureHpa(40000.0)).has_value());
        EXPECT_NEAR(*values.Altitude(), 12000.0, 0.01);
        EXPECT_EQ(values.WildReadings(), i);
    }
    // Far from the wild run, plausible from the last good reading: the run ends.
    const double t = double(settings.maxWildRun) + 1.0;
    EXPECT_TRUE(values.AddPressure(At(t), StandardPressureHpa(12010.0)).has_value());
    EXPECT_NEAR(*values.Altitude(), 12010.0, 0.01);
    EXPECT_EQ(values.WildReadings(), settings.maxWildRun);

    TFlightValues wrongStart;
    wrongStart.AddPressure(At(0), StandardPressureHpa(31000.0)); // the first reading is wild
    for (std::size_t i = 1; i <= settings.maxWildRun; ++i) {
        EXPECT_FALSE(wrongStart.AddPressure(At(double(i)), StandardPressureHpa(500.0 + double(i)))
                         .has_value());
    }
    const double next = double(settings.maxWildRun) + 1.0;
    EXPECT_TRUE(wrongStart.AddPressure(At(next), StandardPressureHpa(500.0 + next)).has_value());
    EXPECT_EQ(wrongStart.WildReadings(), 0u);
    EXPECT_NEAR(*wrongStart.Altitude(), 500.0 + next - 1.0, 0.01);
}

TEST(FlightValues, ImpossiblePressuresAreCountedAndLeaveTheSeriesUnbroken)
{
    TFlightValues values;
    for (int i = 0; i < 60; ++i) {
        const double pressure = StandardPressureHpa(1000.0 + 5.0 * i);
        ASSERT_TRUE(values.AddPressure(At(i), pressure).has_value());
        if (i % 10 == 5) {
            const double impossible[] = {0.0, -3.5, 1100.5, 70000.0};
            EXPECT_FALSE(values.AddPressure(At(i + 0.5), impossible[i / 10 % 4]).has_value());
        }
    }
    EXPECT_EQ(values.RejectedReadings(), 6u);
    EXPECT_NEAR(*values.Altitude(), 1290.0, 0.01); // the median of the last three
    ASSERT_TRUE(values.VerticalRate().has_value());
    EXPECT_NEAR(*values.VerticalRate(), 5.0, 0.01);
}

TEST(FlightValues, OnlyFullyDecodedBarometerLinesCarryAReading)
{
    TFlightValues values;
    TReceivedLine line;
    line.receivedAt = kT0;
    line.values.pressureHpa = 500.0;
    for (const TLineKind kind : {TLineKind::Supply, TLineKind::CutoffVoltage, TLineKind::Other}) {
        line.kind = kind;
        line.decoded = true;
        EXPECT_FALSE(values.Add(line).has_value());
    }
    line.kind = TLineKind::Barometer;
    line.decoded = false; // its pressure converted, a later field did not
    EXPECT_FALSE(values.Add(line).has_value());
    line.decoded = true;
    EXPECT_TRUE(values.Add(line).has_value());
    EXPECT_EQ(values.RejectedReadings(), 0u);
}

TEST(FlightValues, TimesThatGoBackCountAsTheNewestReadingsTime)
{
    TFlightValues values;
    for (int i = 0; i < 20; ++i) {
        values.AddPressure(At(i), StandardPressureHpa(500.0 + 5.0 * i));
    }
    // A monotonic time out of order (a damaged log): the reading still counts, and the rate
    // stays sane.
    values.AddPressure(At(18.5), StandardPressureHpa(600.0));
    ASSERT_TRUE(values.VerticalRate().has_value());
    EXPECT_NEAR(*values.VerticalRate(), 5.0, 0.5);
}

TEST(FlightValues, TheRateOfAFullWindowDependsOnlyOnItsReadings)
{
    // Barometer lines far beyond the wire's pace, in batches of equal times: the window fills
    // to its bound of readings and then slides. At any moment the rate is the one a flight
    // made of only the readings in the window gives.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-0.03, 0.03);
    std::vector<std::pair<TReceiveStamp, double>> readings;
    for (int i = 0; i < 6000; ++i) {
        const double seconds = (i / 5) * 0.01;
        readings.emplace_back(At(seconds),
                              StandardPressureHpa(1000.0 + 5.0 * seconds) + noise(random));
    }
    TFlightValues flight;
    constexpr std::size_t kKept = 4096; // the bound of readings a window holds
    for (std::size_t i = 0; i < readings.size(); ++i) {
        flight.AddPressure(readings[i].first, readings[i].second);
        if (i + 1 == kKept || (i > 0 && i % 700 == 0) || i + 1 == readings.size()) {
            TFlightValues window;
            for (std::size_t k = i + 1 > kKept ? i + 1 - kKept : 0; k <= i; ++k) {
                window.AddPressure(readings[k].first, readings[k].second);
            }
            ASSERT_TRUE(flight.VerticalRate().has_value());
            EXPECT_EQ(flight.VerticalRate(), window.VerticalRate()) << "after reading " << i;
            EXPECT_NEAR(*flight.VerticalRate(), 5.0, 0.5);
        }
    }
}

TEST(FlightValues, ResetForgetsTheFlight)
{
    TFlightValues values;
    double altitude = kGround;
    for (int t = 0; t < 900; ++t) {
        altitude += t < 300 ? 0.0 : 5.0;
        values.AddPressure(At(t), StandardPressureHpa(altitude));
    }
    ASSERT_EQ(values.Phase(), Phase::Ascent);
    values.AddPressure(At(2000), 0.0);
    values.Reset();
    EXPECT_EQ(values.Phase(), Phase::OnGround);
    EXPECT_FALSE(values.Altitude().has_value());
    EXPECT_FALSE(values.MaxAltitude().has_value());
    EXPECT_FALSE(values.VerticalRate().has_value());
    EXPECT_FALSE(values.LaunchTime().has_value());
    EXPECT_EQ(values.RejectedReadings(), 0u);
    EXPECT_FALSE(values.LaunchAltitude().has_value());
}

} // namespace
} // namespace nolvar
