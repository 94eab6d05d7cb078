// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The texts of the flight values, as the plots window's header line shows them. Decimal
// fractions use the process-wide decimal separator (SysUtils.h), as every display text.

#include "flight/FlightValues.h"

#include <chrono>
#include <optional>
#include <string>

namespace nolvar {

// "HH:MM:SS" of a time in UTC.
std::string UtcClockText(TReceiveTime at);

// Elapsed time "H:MM:SS", with a "-" before a negative one; whole seconds rounded down in
// magnitude.
std::string ElapsedText(double seconds);

// One line, for example
// "altitude 12345 m   max 12410 m   rate +5.2 m/s   ascent   burst --   last line 3 s ago":
// values not known yet show "--"; the burst shows its UTC time; the time since the last
// line is marked "(stale)" after TLineAge::kStaleAfter; it is left out before the first
// line (lineAge empty). Ignored impossible pressures and wild readings are counted at the
// end.
std::string FlightHeaderText(const TFlightValues& values,
                             std::optional<std::chrono::milliseconds> lineAge);

} // namespace nolvar
