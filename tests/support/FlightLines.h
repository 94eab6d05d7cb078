// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Device lines of a flight, made from the values the test means: a supply line from volts,
// a barometer line from an altitude in the standard atmosphere.

#include "flight/StandardAtmosphere.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace nolvar::test {

// "ADC ..." with its line end: the device sends counts, volts * 4096 / 10.024 + 180.
inline std::string AdcLine(double battery, double capacitor, double charging = 12.0)
{
    const auto counts = [](double volts) { return std::lround(volts * 4096.0 / 10.024) + 180; };
    char line[64];
    std::snprintf(line, sizeof line, "ADC %ld %ld %ld\r\n", counts(battery), counts(charging),
                  counts(capacitor));
    return line;
}

// "BARO ..." with its line end, the pressure of the altitude in hundredths of a hPa.
inline std::string BaroLineAt(double altitude)
{
    char line[64];
    const double hundredths = std::round(StandardPressureHpa(altitude) * 100.0);
    std::snprintf(line, sizeof line, "BARO %.0f 1500 %.0f\r\n", hundredths, hundredths);
    return line;
}

} // namespace nolvar::test
