// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Balloon flight for the simulated cutter: altitude over time and the air around it.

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
    Descent,
    Landed,
};

struct TFlightParams
{
    double groundPressure = 1013.25;  // hPa at the launch site
    double ascentRate = 5.0;          // m/s, constant
    double burstAltitude = 30000.0;   // m; the balloon bursts here unless cut before
    double descentRateSeaLevel = 5.0; // m/s under the parachute, faster in thin air
};

class TFlight
{
public:
    explicit TFlight(const TFlightParams& params = {});

    // Moves the flight on by dt seconds (dt <= 0 does nothing).
    void Step(double dt) noexcept;

    // The cut-down: an ascending flight starts its descent; otherwise nothing changes.
    void Cut() noexcept;

    TFlightPhase Phase() const noexcept { return FPhase; }
    double Altitude() const noexcept { return FAltitude; }
    double GroundAltitude() const noexcept { return FGroundAltitude; }
    // Vertical speed in m/s, positive upwards.
    double VerticalSpeed() const noexcept;
    double Pressure() const noexcept { return StandardPressure(FAltitude); }
    double Temperature() const noexcept { return StandardTemperature(FAltitude); }

private:
    TFlightParams FParams;
    double FGroundAltitude = 0.0;
    double FAltitude = 0.0;
    TFlightPhase FPhase = TFlightPhase::Ascent;
};

} // namespace nolvar::sim
