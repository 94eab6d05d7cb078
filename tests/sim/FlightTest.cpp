// SPDX-License-Identifier: GPL-3.0-or-later
#include "Flight.h"

#include <gtest/gtest.h>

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
    EXPECT_NEAR(StandardPressure(c.altitude), c.pressure, c.pressure * 1e-3);
    EXPECT_NEAR(StandardTemperature(c.altitude), c.temperature, 0.01);
    EXPECT_NEAR(StandardAltitude(StandardPressure(c.altitude)), c.altitude, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Levels, StandardAtmosphere,
                         ::testing::Values(TAtmosphereCase{0.0, 1013.25, 15.0},
                                           TAtmosphereCase{1000.0, 898.76, 8.5},
                                           TAtmosphereCase{5000.0, 540.48, -17.5},
                                           TAtmosphereCase{11000.0, 226.32, -56.5},
                                           TAtmosphereCase{15000.0, 120.45, -56.5},
                                           TAtmosphereCase{20000.0, 54.75, -56.5},
                                           TAtmosphereCase{30000.0, 11.72, -46.5}),
                         [](const ::testing::TestParamInfo<TAtmosphereCase>& c) {
                             return "m" + std::to_string(static_cast<int>(c.param.altitude));
                         });

TEST(Flight, ClimbsBurstsFallsFasterHighUpAndLands)
{
    TFlight flight({.ascentRate = 5.0, .burstAltitude = 20000.0});
    EXPECT_EQ(flight.Phase(), TFlightPhase::Ascent);
    flight.Step(100.0);
    EXPECT_DOUBLE_EQ(flight.Altitude(), 500.0);
    flight.Step(4000.0);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Descent);
    EXPECT_DOUBLE_EQ(flight.Altitude(), 20000.0);
    const double high = flight.VerticalSpeed();
    EXPECT_LT(high, -15.0);
    while (flight.Altitude() > 1000.0)
        flight.Step(1.0);
    EXPECT_GT(flight.VerticalSpeed(), high);
    EXPECT_LT(flight.VerticalSpeed(), -5.0);
    for (int i = 0; i < 1000; ++i)
        flight.Step(1.0);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);
    EXPECT_DOUBLE_EQ(flight.Altitude(), 0.0);
    EXPECT_EQ(flight.VerticalSpeed(), 0.0);
}

TEST(Flight, OnlyAnAscentCanBeCut)
{
    TFlight flight;
    flight.Step(10.0);
    flight.Cut();
    EXPECT_EQ(flight.Phase(), TFlightPhase::Descent);
    for (int i = 0; i < 100; ++i)
        flight.Step(1.0);
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);
    flight.Cut();
    EXPECT_EQ(flight.Phase(), TFlightPhase::Landed);
}

} // namespace
} // namespace nolvar::sim
