// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/FlightTexts.h"

#include "device/SysUtils.h"
#include "flight/LineAge.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace nolvar {

namespace {

// Turns flight values into display text without changing them. FlightHeaderText builds its line
// from left to right, with UtcClockText for the burst time and LineAgeText for the age. An unknown
// value becomes "--" and keeps its label, while the line age and the counts of ignored readings
// appear only when there is something to tell.
std::string Metres(const std::optional<double>& metres)
{
    return metres ? Format("%1.0f m", {static_cast<long double>(*metres)}) : std::string("--");
}

} // namespace

std::string UtcClockText(TReceiveTime at)
{
    // Floored first because to_time_t may round or truncate; the clock thus never shows a second
    // that has not begun.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &utc);
    return text;
}

std::string ElapsedText(double seconds)
{
    // Converting NaN or an infinity to an integer would be undefined behaviour.
    if (!std::isfinite(seconds)) {
        return "--";
    }
    const auto whole = static_cast<long long>(std::abs(seconds));
    char text[40];
    // The sign needs a whole second: -0.5 gives "0:00:00", -3725.9 gives "-1:02:05". Hours are not
    // wrapped at 24.
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", seconds < 0 && whole > 0 ? "-" : "",
                  whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

std::string FlightHeaderText(const TFlightValues& values,
                             std::optional<std::chrono::milliseconds> lineAge)
{
    std::string text = "altitude " + Metres(values.Altitude());
    text += "   max " + Metres(values.MaxAltitude());
    text += "   rate ";
    if (const auto rate = values.VerticalRate()) {
        // A rate that shows as 0.0 gets no sign.
        const char* sign = *rate >= 0.05 ? "+" : "";
        text += sign;
        text += Format("%1.1f m/s", {static_cast<long double>(*rate)});
    } else {
        text += "--";
    }
    text += "   ";
    text += FlightPhaseName(values.Phase());
    text += "   burst ";
    text += values.BurstTime() ? UtcClockText(values.BurstTime()->utc) + " UTC" : std::string("--");
    if (lineAge) {
        text += "   " + LineAgeText(*lineAge);
        // Inclusive, as in TLineAge::Stale: exactly 10 s is already stale.
        if (*lineAge >= TLineAge::kStaleAfter) {
            text += " (stale)";
        }
    }
    const auto count = [&text](std::size_t n, const char* what) {
        if (n > 0) {
            text += "   " + std::to_string(n) + ' ' + what + (n == 1 ? "" : "s") + " ignored";
        }
    };
    count(values.RejectedReadings(), "impossible pressure");
    count(values.WildReadings(), "wild reading");
    return text;
}

} // namespace nolvar
