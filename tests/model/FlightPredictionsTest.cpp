// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FlightPredictions.h"

#include "device/SysUtils.h"
#include "flight/FlightTexts.h"
#include "flight/StandardAtmosphere.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

const TReceiveTime kT0 = TReceiveTime{} + 1'797'328'800s; // 2026-12-15T10:00:00Z

TReceiveStamp At(double seconds)
{
    return TReceiveStamp::Steady(kT0 + std::chrono::duration_cast<TReceiveTime::duration>(
                                           std::chrono::duration<double>(seconds)));
}

// The fall at a sea-level rate of 5 m/s, against an independent integration of the same
// atmosphere (Simpson's rule over 200,000 steps of the 1976 standard's pressure and
// temperature): to sea level from 30, 20 and 10 km, and one stretch within each layer.
TEST(FlightPredictions, DescentTimesThroughTheLayers)
{
    struct TCase
    {
        double from;
        double to;
        double seconds;
    };
    for (const auto& [from, to, seconds] : std::initializer_list<TCase>{
             {30000.0, 0.0, 45.8305 * 60.0},
             {20000.0, 0.0, 39.6339 * 60.0},
             {10000.0, 0.0, 26.0133 * 60.0},
             {5000.0, 4000.0, 159.298},   // the troposphere: temperature falling
             {15000.0, 12000.0, 269.754}, // isothermal, 216.65 K
             {25000.0, 21000.0, 170.281}, // warming at 1 K/km
             {40000.0, 35000.0, 69.178},  // warming at 2.8 K/km
             {50000.0, 48000.0, 12.332},  // isothermal again, 270.65 K
         }) {
        EXPECT_NEAR(DescentSeconds(from, to, 5.0), seconds, seconds * 1e-4) << from << " " << to;
    }
    EXPECT_EQ(DescentSeconds(1000.0, 1000.0, 5.0), 0.0);
    EXPECT_EQ(DescentSeconds(1000.0, 2000.0, 5.0), 0.0);
    EXPECT_EQ(DescentSeconds(1000.0, 0.0, 0.0), 0.0);
    // 20 m/s seen at 20 km, where the air has 7.26% of its density at sea level.
    EXPECT_NEAR(SeaLevelRate(20.0, 20000.0), 5.38812, 1e-4);
    EXPECT_NEAR(SeaLevelRate(5.0, 0.0), 5.0, 1e-12);
}

// A flight flown into TFlightValues: on the ground at sea level, then a climb to `top`,
// then a fall whose sea-level rate is 5 m/s, down to `until`.
TFlightValues Fly(double top, double until, double& t)
{
    TFlightValues values;
    double altitude = 0.0;
    for (; t < 60.0; t += 1.0) {
        values.AddPressure(At(t), StandardPressureHpa(altitude));
    }
    for (; altitude < top; t += 1.0) {
        altitude = std::min(top, altitude + 50.0);
        values.AddPressure(At(t), StandardPressureHpa(altitude));
    }
    for (; altitude > until; t += 1.0) {
        altitude -= 5.0 / std::sqrt(StandardDensityRatio(altitude));
        values.AddPressure(At(t), StandardPressureHpa(altitude));
    }
    return values;
}

TEST(FlightPredictions, TimeToLandingWhileDescending)
{
    double t = 0.0;
    const TFlightValues values = Fly(25000.0, 20000.0, t);
    ASSERT_LT(*values.VerticalRate(), -15.0);
    const TFlightPredictions predictions = Predict(values, {}, At(t));
    ASSERT_TRUE(predictions.timeToLandingSeconds.has_value());
    EXPECT_NEAR(*predictions.timeToLandingSeconds / 60.0, 39.63, 0.5);
    EXPECT_EQ(LandingText(predictions),
              "landing in " +
                  std::to_string(std::lround(*predictions.timeToLandingSeconds / 60.0)) + " min (" +
                  UtcClockText(*predictions.landingTime).substr(0, 5) + " UTC)");
    EXPECT_EQ(predictions.landingTime,
              At(t).utc + std::chrono::round<std::chrono::milliseconds>(
                              std::chrono::duration<double>(*predictions.timeToLandingSeconds)));

    // Climbing, or on the ground: no landing to predict.
    double u = 0.0;
    EXPECT_FALSE(Predict(Fly(3000.0, 3000.0, u), {}, At(u)).timeToLandingSeconds.has_value());
    EXPECT_EQ(LandingText(Predict(TFlightValues{}, {}, At(0))), "");
}

TEST(FlightPredictions, TimerEndsFromTheCountdownAndTheLinesTime)
{
    TWatchedTimers timers;
    timers.ascent = {.enable = true, .counter = 180, .active = true, .countdown = 725};
    timers.ascentAt = At(0);
    timers.descent = {.enable = true, .counter = 240, .active = false, .countdown = 900};
    timers.descentAt = At(0);
    const TFlightPredictions predictions = Predict(TFlightValues{}, timers, At(5));
    ASSERT_TRUE(predictions.ascentTimerEnd.has_value());
    EXPECT_EQ(predictions.ascentTimerEnd->utc, kT0 + 725s);
    EXPECT_FALSE(predictions.descentTimerEnd.has_value()); // not running
    EXPECT_EQ(TimerEndText(predictions, true), "ascent timer ends 10:12:05 UTC (in 12 min 0 s)");
    EXPECT_EQ(TimerEndText(predictions, false), "");
    EXPECT_EQ(TimerEndText(Predict(TFlightValues{}, timers, At(800)), true),
              "ascent timer ends 10:12:05 UTC (in 0 min 0 s)");
}

TEST(FlightPredictions, PressureLevelsAsAltitudeAndTime)
{
    double t = 0.0;
    const TFlightValues values = Fly(2000.0, 1500.0, t); // falling at about 5.4 m/s
    TWatchedTimers timers;
    timers.descent = {.enable = true, .checkPressure = true, .pressure = 90000};
    timers.descentAt = At(t);
    timers.ascent = {.enable = true, .checkPressure = true, .pressure = 80050};
    timers.ascentAt = At(t);
    timers.setLevelHpa = 950.0;
    const char saved = FormatSettings().DecimalSeparator;
    FormatSettings().DecimalSeparator = ',';
    const TFlightPredictions predictions = Predict(values, timers, At(t));
    ASSERT_EQ(predictions.levels.size(), 3u);
    // 900 hPa lies at 989 m: below, where the flight goes.
    EXPECT_NEAR(*predictions.levels[1].altitude, 988.7, 0.5);
    const double rate = -*values.VerticalRate();
    const double seconds = (*values.Altitude() - *predictions.levels[1].altitude) / rate;
    EXPECT_NEAR(*predictions.levels[1].secondsToReach, seconds, 1e-9);
    EXPECT_EQ(PressureLevelText(predictions.levels[1]),
              "900 hPa (descent timer) at 989 m, reached in " +
                  std::to_string(std::lround(seconds / 60.0)) + " min");
    // 800.5 hPa lies above, where the flight no longer goes.
    EXPECT_EQ(PressureLevelText(predictions.levels[0]), "800,50 hPa (ascent timer) at 1945 m");
    EXPECT_FALSE(predictions.levels[0].secondsToReach.has_value());
    EXPECT_EQ(PressureLevelText(predictions.levels[2]).substr(0, 27),
              "950 hPa (set level) at 540 ");
    FormatSettings().DecimalSeparator = saved;

    timers.descent.checkPressure = false;
    timers.ascent.checkPressure = false;
    timers.setLevelHpa = 0.0; // no altitude in the standard
    const TFlightPredictions none = Predict(values, timers, At(t));
    ASSERT_EQ(none.levels.size(), 1u);
    EXPECT_EQ(PressureLevelText(none.levels[0]), "0 hPa (set level) out of reach");
}

} // namespace
} // namespace nolvar
