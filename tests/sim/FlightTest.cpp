// SPDX-License-Identifier: GPL-3.0-or-later
#include "Flight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace nolvar::sim {
namespace {

// Altitudes are geopotential metres, as in the standard's own tables.
struct TAtmosphereCase
{
    double altitude;
    double pressure;    // hPa
    double temperature; // degrees Celsius
};

class StandardAtmosphere : public ::testing::TestWithParam<TAtmosphereCase>
{};

TEST_P(StandardAtmosphere, MatchesTheTable)
{
    const TAtmosphereCase& c = GetParam();
    // The tolerance is relative, 0.1 %, because pressure falls so far with height: about 1 hPa at
    // sea level but 0.012 hPa at 30 km.
    EXPECT_NEAR(StandardPressure(c.altitude), c.pressure, c.pressure * 1e-3);
    EXPECT_NEAR(StandardTemperature(c.altitude), c.temperature, 0.01);
    // StandardAltitude must undo StandardPressure to within a centimetre.
    EXPECT_NEAR(StandardAltitude(StandardPressure(c.altitude)), c.altitude, 0.01);
}

// The temperature falls up to 11 km, is constant up to 20 km and rises above that, so each stretch
// follows its own formula. The cases at 11000 and 20000 sit on the joints.
INSTANTIATE_TEST_SUITE_P(Levels, StandardAtmosphere,
                         ::testing::Values(TAtmosphereCase{0.0, 1013.25, 15.0},
                                           TAtmosphereCase{1000.0, 898.76, 8.5},
                                           TAtmosphereCase{5000.0, 540.48, -17.5},
                                           TAtmosphereCase{11000.0, 226.32, -56.5},
                                           TAtmosphereCase{15000.0, 120.45, -56.5},
                                           TAtmosphereCase{20000.0, 54.75, -56.5},
                                           TAtmosphereCase{30000.0, 11.72, -46.5}),
                         [](const ::testing::TestParamInfo<TAtmosphereCase>& c) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names. The cast to int keeps out the decimal point, giving
                             // "m11000".
                             return "m" + std::to_string(static_cast<int>(c.param.altitude));
                         });

TEST(Flight, ClimbsBurstsFallsFasterHighUpAndLands)
{
    TFlight flight({.ascentRate = 5.0, .burstAltitude = 20000.0});
    EXPECT_EQ(flight.Phase(), TFlightPhase::Ascent);
    flight.Step(100.0);
    EXPECT_DOUBLE_EQ(flight.Altitude(), 500.0);
    // At 5 m/s this step would reach 500 + 20000 = 20500 m. The climb stops at the burst altitude,
    // and the time left over is not spent falling.
    flight.Step(4000.0);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Descent);
    EXPECT_DOUBLE_EQ(flight.Altitude(), 20000.0);
    // Speeds are negative on the way down, so a greater value below means a slower fall.
    const double high = flight.VerticalSpeed();
    EXPECT_LT(high, -15.0);
    while (flight.Altitude() > 1000.0)
        flight.Step(1.0);
    EXPECT_GT(flight.VerticalSpeed(), high);
    EXPECT_LT(flight.VerticalSpeed(), -5.0);
    // From 1000 m at a little over 5 m/s the ground is about 200 s away, so these steps are more
    // than enough.
    for (int i = 0; i < 1000; ++i)
        flight.Step(1.0);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);
    EXPECT_DOUBLE_EQ(flight.Altitude(), 0.0);
    EXPECT_EQ(flight.VerticalSpeed(), 0.0);
}

TEST(Flight, OnlyAnAscentOrAFloatCanBeCut)
{
    TFlight flight;
    flight.Step(10.0);
    flight.Cut();
    EXPECT_EQ(flight.Phase(), TFlightPhase::Descent);
    for (int i = 0; i < 100; ++i)
        flight.Step(1.0);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);
    // A cut after landing must change nothing, or the flight would start to fall again from the
    // ground.
    flight.Cut();
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);

    TFlight floating({.burstAltitude = 30000.0, .floatAltitude = 1000.0});
    floating.Step(250.0);
    // Checked with ASSERT because the cut below proves something only if it starts from a float.
    ASSERT_EQ(floating.Phase(), TFlightPhase::Float);
    floating.Cut();
    EXPECT_EQ(floating.Phase(), TFlightPhase::Descent);
}

// Moves the flight on in the device's steps until its phase changes; returns the seconds.
double SecondsInPhase(TFlight& flight)
{
    // The phase is remembered on entry, so this works for a climb, a float or a fall. The limit of
    // 1e6 seconds ends the loop for a phase that never changes. A change is seen only after a
    // whole step, so the result can be late by up to one kStep.
    const TFlightPhase phase = flight.Phase();
    double seconds = 0.0;
    while (flight.Phase() == phase && seconds < 1e6) {
        flight.Step(TFlight::kStep);
        seconds += TFlight::kStep;
    }
    return seconds;
}

// A parachute with a sea-level rate of 5 m/s falls faster where the air is thin, as
// 1 / sqrt(density): from 30 km about 46 min, from 20 km 40 min, from 10 km 26 min, the
// figures chase-car software gives. The speed at the top is worked out from the standard's
// densities (1.2250 kg/m3 at sea level).
struct TDescentCase
{
    double from;       // m
    double minutes;    // to the ground
    // Given as a positive number, so the test turns the sign of VerticalSpeed round before
    // comparing.
    double speedAtTop; // m/s
};

class ParachuteDescent : public ::testing::TestWithParam<TDescentCase>
{};

TEST_P(ParachuteDescent, TakesTheWorkedTime)
{
    const TDescentCase& c = GetParam();
    TFlight flight({.ascentRate = 5.0, .burstAltitude = c.from});
    // One second more than the climb needs, for example 30000 / 5 + 1 = 6001 s, so the burst falls
    // within this single step. The flight is then still at the top, where speedAtTop applies.
    flight.Step(c.from / 5.0 + 1.0);
    ASSERT_EQ(flight.Phase(), TFlightPhase::Descent);
    EXPECT_NEAR(-flight.VerticalSpeed(), c.speedAtTop, 0.05);
    // Must be asked before SecondsInPhase, which flies the flight down to the ground.
    const double predicted = flight.TimeToLand();
    const double seconds = SecondsInPhase(flight);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);
    // The worked minutes are allowed 0.1 min, or 6 s; the flight's own forecast below must agree
    // with the steps to 1 s.
    EXPECT_NEAR(seconds / 60.0, c.minutes, 0.1);
    EXPECT_NEAR(predicted, seconds, 1.0);
    // On the ground it stays put.
    const double ground = flight.Altitude();
    // A whole hour in one step must not move a landed flight.
    flight.Step(3600.0);
    EXPECT_EQ(flight.Altitude(), ground);
    EXPECT_EQ(flight.VerticalSpeed(), 0.0);
    EXPECT_EQ(flight.TimeToLand(), 0.0);
}

// Speeds: 5 * sqrt(1.2250 / density), with the standard's densities at these geopotential
// altitudes, 0.018013 (30 km), 0.088035 (20 km) and 0.41271 (10 km) kg/m3; the minutes sum
// the fall through the layers.
INSTANTIATE_TEST_SUITE_P(From, ParachuteDescent,
                         ::testing::Values(TDescentCase{30000.0, 45.74, 41.23},
                                           TDescentCase{20000.0, 39.59, 18.65},
                                           TDescentCase{10000.0, 26.01, 8.61}),
                         [](const ::testing::TestParamInfo<TDescentCase>& c) {
                             return "m" + std::to_string(static_cast<int>(c.param.from));
                         });

TEST(Flight, FloatsAtItsCeilingThenBursts)
{
    TFlight flight({.ascentRate = 5.0,
                    .burstAltitude = 30000.0,
                    .floatAltitude = 20000.0,
                    .floatTime = 600.0});
    // 20000 m at 5 m/s take 4000 s.
    EXPECT_NEAR(SecondsInPhase(flight), 4000.0, TFlight::kStep);
    ASSERT_EQ(flight.Phase(), TFlightPhase::Float);
    EXPECT_EQ(flight.Altitude(), 20000.0);
    EXPECT_EQ(flight.VerticalSpeed(), 0.0);
    // The forecast counts the whole float as well as the fall: 600 + 39.59 * 60 = 2975.4 s. The
    // fall is the 20 km case of ParachuteDescent.
    EXPECT_NEAR(flight.TimeToLand(), 600.0 + 39.59 * 60.0, 1.0);
    EXPECT_NEAR(SecondsInPhase(flight), 600.0, TFlight::kStep);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Descent);
    // The fall has only begun; no height is lost in the step that ends the float.
    EXPECT_EQ(flight.Altitude(), 20000.0);
}

TEST(Flight, ABurstBelowTheCeilingComesOnTheWayUp)
{
    TFlight flight({.ascentRate = 5.0,
                    .burstAltitude = 12000.0,
                    .floatAltitude = 28000.0,
                    .floatTime = 600.0});
    // 12000 m at 5 m/s take 2400 s. The ceiling of 28000 m is never reached, so the float time
    // plays no part.
    EXPECT_NEAR(SecondsInPhase(flight), 2400.0, TFlight::kStep);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Descent);
    EXPECT_EQ(flight.Altitude(), 12000.0);
}

TEST(Flight, AFloatWithoutAnEndNeverLandsByItself)
{
    // No floatTime is given, which means a float without end.
    TFlight flight({.floatAltitude = 1000.0});
    // Already infinite on the ground before the climb, because the forecast takes in the float
    // still to come.
    EXPECT_TRUE(std::isinf(flight.TimeToLand()));
    flight.Step(200.0);
    // A huge single step must not end the float either.
    flight.Step(1e6);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Float);
    EXPECT_TRUE(std::isinf(flight.TimeToLand()));
}

} // namespace
} // namespace nolvar::sim
