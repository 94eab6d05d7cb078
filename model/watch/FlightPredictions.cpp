// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FlightPredictions.h"

#include "device/SysUtils.h"
#include "flight/FlightTexts.h"
#include "flight/StandardAtmosphere.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace nolvar {

namespace {

// The integral of sqrt(density ratio) over altitude, from kLowest up, every kStep metres:
// the time of a fall at a sea-level rate of 1 m/s between two altitudes is the difference.
class TFallIntegral
{
public:
    // Altitudes outside these two bounds are clamped in At, so the stretch of a fall beyond them
    // adds no time.
    static constexpr double kLowest = -1000.0;
    static constexpr double kHighest = 86000.0;
    static constexpr double kStep = 10.0;

    // Keeps a running sum: each value is the one before it plus the integral over one more cell,
    // so the table never falls with altitude and a difference of two entries covers everything
    // between them.
    TFallIntegral()
    {
        const auto root = [](double z) { return std::sqrt(StandardDensityRatio(z)); };
        // 87000 m in steps of 10 m make 8700 cells and 8701 values; value i belongs to the
        // altitude kLowest + i * kStep, with 0 at kLowest.
        const auto cells = static_cast<std::size_t>((kHighest - kLowest) / kStep);
        FValues.reserve(cells + 1);
        FValues.push_back(0.0);
        for (std::size_t i = 0; i < cells; ++i) {
            const double z = kLowest + kStep * static_cast<double>(i);
            // Simpson's rule within a cell: the density changes smoothly inside a layer.
            const double cell = (root(z) + 4.0 * root(z + kStep / 2.0) + root(z + kStep)) / 6.0;
            FValues.push_back(FValues.back() + cell * kStep);
        }
    }

    // Interpolates linearly between two table values: 1234 m gives x = 223.4, so the result lies
    // 0.4 of the way from value 223 to value 224.
    double At(double altitude) const noexcept
    {
        const double x = (std::clamp(altitude, kLowest, kHighest) - kLowest) / kStep;
        // At kHighest x is 8700, the last index; holding i at 8699 keeps i + 1 inside the table,
        // and the fraction becomes 1.
        const auto i = std::min(static_cast<std::size_t>(x), FValues.size() - 2);
        const double fraction = x - static_cast<double>(i);
        return FValues[i] + (FValues[i + 1] - FValues[i]) * fraction;
    }

private:
    std::vector<double> FValues;
};

// The table is built on the first call and shared from then on, so only the first prediction of a
// landing pays for it.
const TFallIntegral& FallIntegral()
{
    static const TFallIntegral integral;
    return integral;
}

// Moves both clocks by the same whole number of milliseconds, so the UTC time shown and the
// monotonic time compared stay in step.
TReceiveStamp Later(const TReceiveStamp& at, double seconds)
{
    const auto span =
        std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    return {at.utc + span, at.monotonic + span};
}

// Counts from the moment the timer line came, not from the present, so the end stays put until
// another line of that timer arrives. A negative countdown ends at the line's own time.
std::optional<TReceiveStamp> TimerEnd(const TTimerRec& timer,
                                      const std::optional<TReceiveStamp>& at)
{
    if (!at || !timer.active) {
        return std::nullopt;
    }
    return Later(*at, std::max(0, timer.countdown));
}

std::string HoursMinutes(TReceiveTime at)
{
    // Cuts the seconds off without rounding: 11:42:59 reads 11:42.
    return UtcClockText(at).substr(0, 5);
}

std::string Hpa(double pressure)
{
    // Rounding to hundredths first decides the form: 900.004 counts as whole and gives "900 hPa",
    // 912.5 gives "912.50 hPa".
    const double hundredths = std::round(pressure * 100.0);
    if (std::fmod(hundredths, 100.0) == 0.0) {
        return Format("%1.0f hPa", {static_cast<long double>(pressure)});
    }
    return Format("%1.2f hPa", {static_cast<long double>(pressure)});
}

} // namespace

double SeaLevelRate(double rate, double altitude) noexcept
{
    return rate * std::sqrt(StandardDensityRatio(altitude));
}

// At each altitude the payload falls at seaLevelRate divided by the root of the density ratio, so
// a metre takes that root over seaLevelRate seconds; the table holds the sum of the roots.
double DescentSeconds(double from, double to, double seaLevelRate) noexcept
{
    // Written as a negated comparison so that a NaN rate also returns 0, as zero and negative
    // rates do.
    if (from <= to || !(seaLevelRate > 0.0)) {
        return 0.0;
    }
    const TFallIntegral& integral = FallIntegral();
    return (integral.At(from) - integral.At(to)) / seaLevelRate;
}

TFlightPredictions Predict(const TFlightValues& values, const TWatchedTimers& timers,
                           const TReceiveStamp& now)
{
    // Starts from an empty result on every call, so a prediction whose conditions no longer hold
    // disappears instead of going stale.
    TFlightPredictions predictions;
    predictions.now = now;
    const auto altitude = values.Altitude();
    const auto rate = values.VerticalRate();
    const auto ground = values.LaunchAltitude();
    // Rates are negative going down: -6 m/s above the launch altitude gets a landing time, exactly
    // -1 m/s does not.
    if (altitude && rate && ground && *rate<-kLandingPredictionRate&& * altitude> * ground) {
        const double seconds = DescentSeconds(
            *altitude, *ground, SeaLevelRate(-*rate, values.RateAltitude().value_or(*altitude)));
        predictions.timeToLandingSeconds = seconds;
        predictions.landingTime = Later(now, seconds).utc;
    }
    predictions.ascentTimerEnd = TimerEnd(timers.ascent, timers.ascentAt);
    predictions.descentTimerEnd = TimerEnd(timers.descent, timers.descentAt);

    const auto addLevel = [&](TLevelSource source, double pressureHpa) {
        TPressureLevel level{source, pressureHpa, PressureAltitude(pressureHpa), std::nullopt};
        // The product is positive only when the flight moves toward the level. At 5989 m and -5
        // m/s, a level at 989 m gives -5000 * -5 > 0 and 1000 s; climbing at 5 m/s gives no time.
        // The rate is taken as constant here, unlike in the landing prediction, and its lower
        // bound keeps the division away from zero.
        if (level.altitude && altitude && rate && std::abs(*rate) >= kLandingPredictionRate &&
            (*level.altitude - *altitude) * *rate > 0.0) {
            level.secondsToReach = std::abs(*level.altitude - *altitude) / std::abs(*rate);
        }
        predictions.levels.push_back(level);
    };
    // A timer that is not running still gives its level: only a decoded line and its pressure
    // check are asked for. The division turns pascals into hPa.
    if (timers.ascentAt && timers.ascent.checkPressure) {
        addLevel(TLevelSource::AscentTimer, timers.ascent.pressure / 100.0);
    }
    if (timers.descentAt && timers.descent.checkPressure) {
        addLevel(TLevelSource::DescentTimer, timers.descent.pressure / 100.0);
    }
    if (timers.setLevelHpa) {
        addLevel(TLevelSource::SetLevel, *timers.setLevelHpa);
    }
    return predictions;
}

std::string LandingText(const TFlightPredictions& predictions)
{
    if (!predictions.timeToLandingSeconds || !predictions.landingTime) {
        return {};
    }
    // Whole minutes, and at least one while the payload is still coming down.
    const auto minutes = std::max<long long>(
        1, static_cast<long long>(std::round(*predictions.timeToLandingSeconds / 60.0)));
    return "landing in " + std::to_string(minutes) + " min (" +
           HoursMinutes(*predictions.landingTime) + " UTC)";
}

std::string TimerEndText(const TFlightPredictions& predictions, bool ascent)
{
    const auto& end = ascent ? predictions.ascentTimerEnd : predictions.descentTimerEnd;
    if (!end) {
        return {};
    }
    // Uses the monotonic clock, so a change of the wall clock does not alter the time left. 725.9
    // s becomes 12 min 5 s, and an end already past shows 0.
    const auto left = std::max<long long>(
        0, std::chrono::floor<std::chrono::seconds>(end->monotonic - predictions.now.monotonic)
               .count());
    return std::string(ascent ? "ascent" : "descent") + " timer ends " + UtcClockText(end->utc) +
           " UTC (in " + std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s)";
}

std::string PressureLevelText(const TPressureLevel& level)
{
    // Indexed by the value of TLevelSource, so the order here must follow the enum's.
    static constexpr const char* kSources[] = {"ascent timer", "descent timer", "set level"};
    std::string text =
        Hpa(level.pressureHpa) + " (" + kSources[static_cast<std::size_t>(level.source)] + ")";
    if (!level.altitude) {
        return text + " out of reach";
    }
    text += " at " + Format("%1.0f m", {static_cast<long double>(*level.altitude)});
    if (level.secondsToReach) {
        // Rounded before the unit is chosen: 59.6 s becomes 60 and reads "1 min". Adding 30 rounds
        // to the nearest minute, so 89 s gives 1 and 90 s gives 2.
        const auto seconds = static_cast<long long>(std::round(*level.secondsToReach));
        text += ", reached in " + (seconds < 60 ? std::to_string(seconds) + " s"
                                                : std::to_string((seconds + 30) / 60) + " min");
    }
    return text;
}

std::string PredictionsText(const TFlightPredictions& predictions)
{
    std::string text;
    // Skips empty parts, so a missing prediction leaves no doubled gap.
    const auto add = [&text](const std::string& part) {
        if (!part.empty()) {
            text += (text.empty() ? "" : "   ") + part;
        }
    };
    add(LandingText(predictions));
    add(TimerEndText(predictions, true));
    add(TimerEndText(predictions, false));
    for (const TPressureLevel& level : predictions.levels) {
        add(PressureLevelText(level));
    }
    return text;
}

} // namespace nolvar
