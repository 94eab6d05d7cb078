// SPDX-License-Identifier: GPL-3.0-or-later
#include "Flight.h"

#include <algorithm>
#include <cmath>

namespace nolvar::sim {

namespace {

// Models a standard atmosphere up to 32 km and flies a simulated balloon through it. The pressure
// and temperature functions work layer by layer, and density follows from both. TFlight takes its
// ground altitude from the ground pressure, and Step then moves it through ascent, an optional
// float, descent and landing, with the air density setting the speed of the fall. Cut starts the
// descent early, and TimeToLand runs the rest of the flight on a copy.
constexpr double kG0 = 9.80665;     // m/s2
constexpr double kRAir = 287.05287; // J/(kg K)
constexpr double kKelvin = 273.15;
constexpr double kSeaLevelPa = 101325.0;
constexpr double kSeaLevelK = 288.15;
constexpr double kTropopause = 11000.0;
constexpr double kStratosphere2 = 20000.0;
constexpr double kTop = 32000.0;
constexpr double kLapseTroposphere = -0.0065; // K/m
constexpr double kLapseStratosphere2 = 0.001; // K/m
// 288.15 - 0.0065 * 11000 = 216.65 K, which also holds through the isothermal layer up to 20 km.
constexpr double kTropopauseK = kSeaLevelK + kLapseTroposphere * kTropopause;

// Pressure in a layer whose temperature changes linearly with altitude.
double GradientLayerPa(double basePa, double baseK, double lapse, double dh) noexcept
{
    // The lapse is a divisor in the exponent, so a layer of constant temperature needs
    // IsothermalLayerPa instead.
    return basePa * std::pow((baseK + lapse * dh) / baseK, -kG0 / (kRAir * lapse));
}

double IsothermalLayerPa(double basePa, double kelvin, double dh) noexcept
{
    return basePa * std::exp(-kG0 * dh / (kRAir * kelvin));
}

const double kTropopausePa =
    GradientLayerPa(kSeaLevelPa, kSeaLevelK, kLapseTroposphere, kTropopause);
// Uses kTropopausePa, so it must stay below it: these constants are initialised from top to
// bottom.
const double kStratosphere2Pa =
    IsothermalLayerPa(kTropopausePa, kTropopauseK, kStratosphere2 - kTropopause);

double Clamp(double altitude) noexcept
{
    // Below sea level the air is that of 0 m, and above 32 km that of 32 km.
    return std::clamp(altitude, 0.0, kTop);
}

double TemperatureK(double altitude) noexcept
{
    const double h = Clamp(altitude);
    if (h <= kTropopause)
        return kSeaLevelK + kLapseTroposphere * h;
    if (h <= kStratosphere2)
        return kTropopauseK;
    return kTropopauseK + kLapseStratosphere2 * (h - kStratosphere2);
}

double PressurePa(double altitude) noexcept
{
    const double h = Clamp(altitude);
    if (h <= kTropopause)
        return GradientLayerPa(kSeaLevelPa, kSeaLevelK, kLapseTroposphere, h);
    if (h <= kStratosphere2)
        return IsothermalLayerPa(kTropopausePa, kTropopauseK, h - kTropopause);
    return GradientLayerPa(kStratosphere2Pa, kTropopauseK, kLapseStratosphere2, h - kStratosphere2);
}

} // namespace

double StandardPressure(double altitude) noexcept
{
    return PressurePa(altitude) / 100.0;
}

double StandardTemperature(double altitude) noexcept
{
    return TemperatureK(altitude) - kKelvin;
}

double StandardDensity(double altitude) noexcept
{
    // The ideal gas law; at sea level it gives about 1.225 kg/m3.
    return PressurePa(altitude) / (kRAir * TemperatureK(altitude));
}

// Inverts PressurePa by solving each layer's formula for the altitude. Pressure falls with height,
// so the layers are tested from the highest pressure down. The result stays between 0 and 32000 m.
double StandardAltitude(double pressure) noexcept
{
    const double pa = pressure * 100.0;
    if (pa >= kSeaLevelPa)
        return 0.0;
    if (pa >= kTropopausePa) {
        const double ratio = std::pow(pa / kSeaLevelPa, -kRAir * kLapseTroposphere / kG0);
        return (kSeaLevelK * ratio - kSeaLevelK) / kLapseTroposphere;
    }
    // Half the tropopause pressure, for example, gives 11000 + 0.693 * 6342, or about 15396 m.
    if (pa >= kStratosphere2Pa)
        return kTropopause - std::log(pa / kTropopausePa) * kRAir * kTropopauseK / kG0;
    const double ratio = std::pow(pa / kStratosphere2Pa, -kRAir * kLapseStratosphere2 / kG0);
    return std::min(kTop,
                    kStratosphere2 + (kTropopauseK * ratio - kTropopauseK) / kLapseStratosphere2);
}

TFlight::TFlight(const TFlightParams& params)
    : FParams(params), FGroundAltitude(StandardAltitude(params.groundPressure)),
      FAltitude(FGroundAltitude)
{}

double TFlight::VerticalSpeed() const noexcept
{
    switch (FPhase) {
    case TFlightPhase::Ascent:
        return FParams.ascentRate;
    // At 11 km the density is about 0.364 kg/m3, so a sea level rate of 5 m/s becomes about 9.2
    // m/s.
    case TFlightPhase::Descent:
        // A parachute falls at the speed where drag matches weight: v ~ 1 / sqrt(density).
        return -FParams.descentRateSeaLevel *
               std::sqrt(StandardDensity(0.0) / StandardDensity(FAltitude));
    case TFlightPhase::Float:
    case TFlightPhase::Landed:
        break;
    }
    return 0.0;
}

bool TFlight::Floats() const noexcept
{
    // A float altitude of zero, or one at or above the burst altitude, means no float.
    return FParams.floatAltitude > 0.0 && FParams.floatAltitude < FParams.burstAltitude;
}

// Makes at most one change of phase per call. The altitude is set exactly to the limit it crossed,
// and the time left over in the step is not carried into the next phase.
void TFlight::Step(double dt) noexcept
{
    if (dt <= 0.0)
        return;
    switch (FPhase) {
    case TFlightPhase::Ascent:
        FAltitude += VerticalSpeed() * dt;
        // Burst is tested first, so a step long enough to pass both limits goes straight to the
        // descent.
        if (FAltitude >= FParams.burstAltitude) {
            FAltitude = FParams.burstAltitude;
            FPhase = TFlightPhase::Descent;
        } else if (Floats() && FAltitude >= FParams.floatAltitude) {
            FAltitude = FParams.floatAltitude;
            FPhase = TFlightPhase::Float;
        }
        break;
    case TFlightPhase::Float:
        FFloated += dt;
        if (FFloated >= FParams.floatTime)
            FPhase = TFlightPhase::Descent;
        break;
    case TFlightPhase::Descent:
        FAltitude += VerticalSpeed() * dt;
        if (FAltitude <= FGroundAltitude) {
            FAltitude = FGroundAltitude;
            FPhase = TFlightPhase::Landed;
        }
        break;
    case TFlightPhase::Landed:
        break;
    }
}

void TFlight::Cut() noexcept
{
    // A cut during the descent or after landing changes nothing.
    if (FPhase == TFlightPhase::Ascent || FPhase == TFlightPhase::Float)
        FPhase = TFlightPhase::Descent;
}

double TFlight::TimeToLand() const noexcept
{
    // Steps a copy, so asking for the time does not move the flight itself.
    TFlight rest = *this;
    double time = 0.0;
    if (rest.FPhase == TFlightPhase::Ascent) {
        const double top = Floats() ? FParams.floatAltitude : FParams.burstAltitude;
        // Ascent is linear and needs no stepping: from 1000 m to 3000 m at 5 m/s takes 400 s.
        time += std::max(0.0, top - FAltitude) / FParams.ascentRate;
        rest.FAltitude = top;
        rest.FPhase = Floats() ? TFlightPhase::Float : TFlightPhase::Descent;
    }
    if (rest.FPhase == TFlightPhase::Float) {
        // An endless float has no landing, so infinity is returned before the descent is stepped.
        if (std::isinf(FParams.floatTime))
            return FParams.floatTime;
        time += std::max(0.0, FParams.floatTime - rest.FFloated);
        rest.FPhase = TFlightPhase::Descent;
    }
    // The fall speed changes with density, so the descent is stepped and its time is rounded up to
    // a whole kStep. The loop ends only if the descent rate is positive. A landed flight skips it
    // and gives 0.
    while (rest.FPhase == TFlightPhase::Descent) {
        rest.Step(kStep);
        time += kStep;
    }
    return time;
}

} // namespace nolvar::sim
