// SPDX-License-Identifier: GPL-3.0-or-later
#include "Supply.h"

#include <algorithm>
#include <cmath>

namespace nolvar::sim {

namespace {

constexpr double kSecondsPerHour = 3600.0;

} // namespace

TSupply::TSupply(const TSupplyParams& params) noexcept
    : FDrainPerSecond(params.batteryDrain / kSecondsPerHour), FBattery(params.batteryVolts),
      FChargingVolts(params.chargingVolts), FCharging(params.charging)
{}

void TSupply::Step(double dt) noexcept
{
    if (dt <= 0.0)
        return;
    // With the default drain and the pump on, 0.05 + 0.25 = 0.30 V per hour, so 7.4 V falls to 7.1
    // V in an hour.
    const double drain = FDrainPerSecond + (FCharging ? kPumpDrain / kSecondsPerHour : 0.0);
    FBattery = std::max(kBatteryEmpty, FBattery - drain * dt);
    // Charging from 0 towards 6 V gives about 3.79 V after 6 s, in one step or many.
    if (FCharging)
        FCapacitor += (PumpVolts() - FCapacitor) * (1.0 - std::exp(-dt / kChargeTimeConstant));
    else
        FCapacitor *= std::exp(-dt / kLeakTimeConstant);
}

void TSupply::Discharge() noexcept
{
    // Left on, the pump would refill the capacitor at the next Step.
    FCharging = false;
    FCapacitor = 0.0;
}

} // namespace nolvar::sim
