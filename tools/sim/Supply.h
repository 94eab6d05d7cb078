// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The cutter's power in device time: the battery, the charging pump and the firing
// capacitor. The pump, while it runs, charges the capacitor towards the charging voltage
// and draws on the battery; left alone, the capacitor leaks slowly through its measuring
// divider, so a capacitor charged and then left without the pump falls below 90% of the
// charging voltage about two minutes later.

namespace nolvar::sim {

struct TSupplyParams
{
    double batteryVolts = 7.4;  // at switch-on
    double batteryDrain = 0.05; // volts per hour of device time with the pump off
    double chargingVolts = 6.0; // the pump's output, the capacitor's cut-off voltage
    bool charging = false;      // the pump runs from switch-on
};

class TSupply
{
public:
    static constexpr double kChargeTimeConstant = 6.0;  // s, capacitor through the pump
    static constexpr double kLeakTimeConstant = 1200.0; // s, capacitor left alone
    static constexpr double kPumpDrain = 0.25;          // V per hour more while the pump runs
    static constexpr double kBatteryEmpty = 5.0;        // V; the battery falls no further
    static constexpr double kBatteryFull = 9.5;         // V; the converter's full scale

    explicit TSupply(const TSupplyParams& params = {}) noexcept;

    // Moves the supply on by dt seconds of device time (dt <= 0 does nothing). The battery
    // falls linearly, the capacitor follows the pump (or leaks) exponentially, exactly
    // whatever the step.
    void Step(double dt) noexcept;

    void SetCharging(bool on) noexcept { FCharging = on; }
    void SetChargingVolts(double volts) noexcept { FChargingVolts = volts; }
    // The pump stops and the capacitor is emptied through the discharge resistor.
    void Discharge() noexcept;
    // The capacitor empties into a cutter.
    void Fire() noexcept { FCapacitor = 0.0; }

    bool Charging() const noexcept { return FCharging; }
    double BatteryVolts() const noexcept { return FBattery; }
    // The pump's output: the charging voltage while it runs, else 0.
    double PumpVolts() const noexcept { return FCharging ? FChargingVolts : 0.0; }
    double CapacitorVolts() const noexcept { return FCapacitor; }

private:
    double FDrainPerSecond;
    double FBattery;
    double FChargingVolts;
    double FCapacitor = 0.0;
    bool FCharging;
};

} // namespace nolvar::sim
