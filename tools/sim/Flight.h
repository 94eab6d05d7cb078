// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Balloon flight for the simulated cutter: altitude over time and the air around it.
//
// The balloon climbs at a constant rate. It bursts when it reaches the burst altitude;
// with a float altitude below that, it stops climbing there instead, floats for the float
// time and then bursts. A cut ends the climb or the float at once. The payload then falls
// under its parachute at the speed where drag matches weight, which grows as the air
// thins (v ~ 1 / sqrt(density)), and once on the ground it stays there.

#include <limits>

namespace nolvar::sim {

// The standard atmosphere (ICAO) from sea level to 32 km; altitudes below 0 are taken as 0,
// above 32 km as 32 km. Pressure in hPa, temperature in degrees Celsius, density in kg/m3.
double StandardPressure(double altitude) noexcept;
double StandardTemperature(double altitude) noexcept;
double StandardDensity(double altitude) noexcept;

// The altitude of a standard-atmosphere pressure (hPa), the inverse of StandardPressure.
double StandardAltitude(double pressure) noexcept;

enum class TFlightPhase
{
    Ascent,
    Float,
    Descent,
    Landed,
};

struct TFlightParams
{
    double groundPressure = 1013.25; // hPa at the launch site
    double ascentRate = 5.0;         // m/s, constant
    double burstAltitude = 30000.0;  // m; the balloon bursts here unless cut before
    double floatAltitude = 0.0;      // m; 0: none. Only one below the burst altitude counts
    double floatTime = std::numeric_limits<double>::infinity(); // s; infinity: until cut
    double descentRateSeaLevel = 5.0; // m/s under the parachute, faster in thin air
};

class TFlight
{
public:
    explicit TFlight(const TFlightParams& params = {});

    // Moves the flight on by dt seconds (dt <= 0 does nothing).
    void Step(double dt) noexcept;

    // The cut-down: a climbing or floating flight starts its descent; otherwise nothing
    // changes.
    void Cut() noexcept;

    TFlightPhase Phase() const noexcept { return FPhase; }
    double Altitude() const noexcept { return FAltitude; }
    double GroundAltitude() const noexcept { return FGroundAltitude; }
    // Vertical speed in m/s, positive upwards.
    double VerticalSpeed() const noexcept;
    double Pressure() const noexcept { return StandardPressure(FAltitude); }
    double Temperature() const noexcept { return StandardTemperature(FAltitude); }

    // Seconds from now to the landing if nothing cuts the flight; infinity while it floats
    // until cut, 0 once landed. The descent is summed in steps of kStep, so the figure is
    // within a second of what a flight moved on in such steps takes.
    double TimeToLand() const noexcept;
    static constexpr double kStep = 0.25;

private:
    bool Floats() const noexcept;

    TFlightParams FParams;
    double FGroundAltitude = 0.0;
    double FAltitude = 0.0;
    double FFloated = 0.0; // seconds
    TFlightPhase FPhase = TFlightPhase::Ascent;
};

} // namespace nolvar::sim
