// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The ICAO standard atmosphere (identical to the US Standard Atmosphere 1976 up to 86 km):
// pressure altitude from a barometer reading, and the pressure at an altitude.
//
// The standard defines seven layers in geopotential altitude, each with a constant
// temperature gradient, from sea level (1013.25 hPa, 15 degrees C) to 84,852 m geopotential
// (about 86 km geometric, 0.0037 hPa). Geometric altitude is the height in metres above
// sea level, as a GPS receiver gives it; geopotential altitude, the standard's own
// coordinate, is shorter by about 0.5% at 30 km.

#include <optional>

namespace nolvar {

// The highest pressure a barometer on Earth can plausibly report, in hPa: anything above
// is a fault of the device or of the line, not weather.
inline constexpr double kMaxPlausiblePressureHpa = 1100.0;

// The geopotential altitude in metres of a pressure in hPa. Pressures above 1013.25 hPa
// give negative altitudes (the lowest layer goes on below sea level). Gives no altitude
// for pressures of zero or less, above kMaxPlausiblePressureHpa, below the standard's top
// (0.0037 hPa) or not a number.
std::optional<double> StandardGeopotentialAltitude(double pressureHpa) noexcept;

// The pressure altitude in metres (geometric) of a pressure in hPa; no altitude as for
// StandardGeopotentialAltitude.
std::optional<double> PressureAltitude(double pressureHpa) noexcept;

// The pressure in hPa at a geometric altitude in metres, from 1100 hPa below sea level to
// the standard's top; altitudes outside are taken as the nearest end.
double StandardPressureHpa(double geometricAltitude) noexcept;

// The air's density at a geometric altitude over its density at sea level (1.225 kg/m3),
// with altitudes outside the standard taken as for StandardPressureHpa.
double StandardDensityRatio(double geometricAltitude) noexcept;

// Conversions between the two altitudes, in metres.
double GeometricFromGeopotential(double geopotential) noexcept;
double GeopotentialFromGeometric(double geometric) noexcept;

} // namespace nolvar
