// SPDX-License-Identifier: GPL-3.0-or-later
#include "Supply.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nolvar::sim {
namespace {

// The battery's voltage after so many device hours with and without the pump.
struct TBatteryCase
{
    const char* name;
    TSupplyParams params;
    double hoursOff; // pump off
    double hoursOn;  // then pump on
    double volts;
};

class BatteryDrain : public ::testing::TestWithParam<TBatteryCase>
{};

TEST_P(BatteryDrain, FallsLinearlyInDeviceTime)
{
    const TBatteryCase& c = GetParam();
    TSupply supply(c.params);
    // In uneven steps: the result does not depend on them.
    for (double left = c.hoursOff * 3600.0; left > 0.0; left -= 7.3)
        supply.Step(std::min(left, 7.3));
    supply.SetCharging(true);
    supply.Step(c.hoursOn * 3600.0);
    EXPECT_NEAR(supply.BatteryVolts(), c.volts, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryDrain,
    ::testing::Values(
        // 0.05 V an hour by default: 7.4 - 6 * 0.05.
        TBatteryCase{"SixQuietHours", {}, 6.0, 0.0, 7.1},
        TBatteryCase{"GivenRate", {.batteryDrain = 0.6}, 1.0, 0.0, 6.8},
        // The pump draws 0.25 V an hour more: 7.4 - 0.6 * 1.5 - 0.25 * 0.5.
        TBatteryCase{"PumpDrawsMore", {.batteryDrain = 0.6}, 1.0, 0.5, 6.375},
        // 7.4 - 0.6 * 5 would be 4.4: it stops at the empty voltage.
        TBatteryCase{"StopsWhenEmpty", {.batteryDrain = 0.6}, 5.0, 0.0, 5.0},
        TBatteryCase{"NoDrain", {.batteryVolts = 8.2, .batteryDrain = 0.0}, 3.0, 0.0, 8.2}),
    [](const ::testing::TestParamInfo<TBatteryCase>& c) { return c.param.name; });

// The capacitor charges through the pump with a time constant of 6 s, so it reaches 90% of
// the charging voltage (the threshold at which a ground station calls it charged) after
// 6 ln 10 = 13.8 s; left alone it leaks with a time constant of 1200 s and falls below 90%
// again after 1200 ln(10/9) = 126.4 s.
TEST(Supply, CapacitorChargesAndLeaksOnTheWorkedCurve)
{
    TSupply supply({.chargingVolts = 6.0});
    EXPECT_EQ(supply.CapacitorVolts(), 0.0);
    EXPECT_EQ(supply.PumpVolts(), 0.0);
    supply.Step(60.0);
    EXPECT_EQ(supply.CapacitorVolts(), 0.0) << "nothing charges it while the pump is off";

    supply.SetCharging(true);
    EXPECT_EQ(supply.PumpVolts(), 6.0);
    supply.Step(6.0);
    EXPECT_NEAR(supply.CapacitorVolts(), 6.0 * (1.0 - std::exp(-1.0)), 1e-9); // 3.79 V
    double seconds = 6.0;
    while (supply.CapacitorVolts() < 0.9 * 6.0) {
        supply.Step(0.25);
        seconds += 0.25;
    }
    EXPECT_NEAR(seconds, 6.0 * std::log(10.0), 0.25);

    supply.Step(120.0); // full within a millivolt
    ASSERT_NEAR(supply.CapacitorVolts(), 6.0, 1e-3);
    supply.SetCharging(false);
    EXPECT_EQ(supply.PumpVolts(), 0.0);
    seconds = 0.0;
    while (supply.CapacitorVolts() >= 0.9 * 6.0) {
        supply.Step(0.25);
        seconds += 0.25;
    }
    EXPECT_NEAR(seconds, 1200.0 * std::log(10.0 / 9.0), 0.5);
}

TEST(Supply, ANewChargingVoltageIsFollowedBothWays)
{
    TSupply supply({.chargingVolts = 6.0, .charging = true});
    supply.Step(120.0);
    supply.SetChargingVolts(8.0);
    supply.Step(6.0);
    EXPECT_NEAR(supply.CapacitorVolts(), 8.0 - 2.0 * std::exp(-1.0), 1e-3);
    supply.SetChargingVolts(5.0);
    supply.Step(120.0);
    EXPECT_NEAR(supply.CapacitorVolts(), 5.0, 1e-3);
}

TEST(Supply, DischargeStopsThePumpFiringDoesNot)
{
    TSupply supply({.chargingVolts = 6.0, .charging = true});
    supply.Step(120.0);
    supply.Fire();
    EXPECT_EQ(supply.CapacitorVolts(), 0.0);
    EXPECT_TRUE(supply.Charging());
    supply.Step(120.0);
    EXPECT_NEAR(supply.CapacitorVolts(), 6.0, 1e-3) << "the pump charges it again";

    supply.Discharge();
    EXPECT_EQ(supply.CapacitorVolts(), 0.0);
    EXPECT_FALSE(supply.Charging());
    supply.Step(120.0);
    EXPECT_EQ(supply.CapacitorVolts(), 0.0);
}

} // namespace
} // namespace nolvar::sim
