// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/FlightValues.h"

#include "flight/StandardAtmosphere.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nolvar {

namespace {

double Seconds(TMonotonicClock::duration span) noexcept
{
    return std::chrono::duration<double>(span).count();
}

// The median of values, reordering them; values must not be empty.
double Median(std::vector<double>& values) noexcept
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) {
        return *middle;
    }
    const double below = *std::max_element(values.begin(), middle);
    return (below + *middle) / 2.0;
}

// Readings further apart than this in time give a slope; closer ones came in one batch.
constexpr double kMinSlopeSeconds = 0.001;
// A bound on the readings kept, whatever the rate of the barometer lines.
constexpr std::size_t kMaxSamples = 4096;

} // namespace

std::string_view FlightPhaseName(TFlightPhase phase) noexcept
{
    switch (phase) {
    case TFlightPhase::OnGround:
        break;
    case TFlightPhase::Ascent:
        return "ascent";
    case TFlightPhase::Float:
        return "float";
    case TFlightPhase::Descent:
        return "descent";
    }
    return "on ground";
}

TFlightValues::TFlightValues(const TFlightSettings& settings) : FSettings(settings) {}

void TFlightValues::Reset()
{
    *this = TFlightValues(FSettings);
}

std::optional<double> TFlightValues::Add(const TReceivedLine& line)
{
    if (line.kind != TLineKind::Barometer || !line.decoded) {
        return std::nullopt;
    }
    return AddPressure({line.receivedAt, line.monotonicAt}, line.values.pressureHpa);
}

std::optional<TReceiveStamp> TFlightValues::LastReadingTime() const noexcept
{
    if (FSamples.empty()) {
        return std::nullopt;
    }
    return FSamples.back().at;
}

std::optional<double> TFlightValues::AddPressure(const TReceiveStamp& at, double pressureHpa)
{
    const std::optional<double> altitude = PressureAltitude(pressureHpa);
    if (!altitude) {
        ++FRejected;
        return std::nullopt;
    }
    TSample sample{at, *altitude};
    if (!FSamples.empty()) {
        sample.at.monotonic = std::max(sample.at.monotonic, FSamples.back().at.monotonic);
    }
    if (FSamples.empty() || Plausible(FSamples.back(), sample)) {
        FWildRun.clear();
        Take(sample);
        return altitude;
    }
    // Wild, unless it goes on a run of wild readings long enough to be the flight itself.
    if (!FWildRun.empty() && !Plausible(FWildRun.back(), sample)) {
        FWildRun.clear();
    }
    FWildRun.push_back(sample);
    if (FWildRun.size() <= FSettings.maxWildRun) {
        ++FWild;
        return std::nullopt;
    }
    FWild -= FWildRun.size() - 1;
    for (const TSample& taken : FWildRun) {
        Take(taken);
    }
    FWildRun.clear();
    return altitude;
}

bool TFlightValues::Plausible(const TSample& from, const TSample& to) const noexcept
{
    const double reach = FSettings.maxVerticalSpeed * Seconds(to.at.monotonic - from.at.monotonic) +
                         FSettings.wildTolerance;
    return std::abs(to.altitude - from.altitude) <= reach;
}

void TFlightValues::Take(const TSample& sample)
{
    FSamples.push_back(sample);
    FAltitude = sample.altitude;
    Trim();
    UpdateMaximum();
    if (++FTaken <= 3) {
        FLaunchAltitude = FAltitude; // the median of the first three, once there are three
    }
    UpdateRate();
    UpdatePhase();
}

void TFlightValues::Trim()
{
    const TMonotonicTime newest = FSamples.back().at.monotonic;
    while (FSamples.size() > kMaxSamples ||
           Seconds(newest - FSamples.front().at.monotonic) > FSettings.maxRateWindowSeconds) {
        FSamples.pop_front();
    }
}

void TFlightValues::UpdateMaximum()
{
    if (FSamples.size() < 3) {
        return;
    }
    const std::size_t n = FSamples.size();
    std::array<double, 3> last = {FSamples[n - 3].altitude, FSamples[n - 2].altitude,
                                  FSamples[n - 1].altitude};
    std::sort(last.begin(), last.end());
    const double smoothed = last[1];
    FAltitude = smoothed;
    if (FMaxAltitude && FBurst && smoothed > FBurstAltitude + FSettings.peakBand) {
        FBurst.reset(); // that descent was a dip: the flight climbs past it
    }
    if (!FMaxAltitude || smoothed > *FMaxAltitude) {
        FMaxAltitude = smoothed;
    }
    if (smoothed >= *FMaxAltitude - FSettings.peakBand) {
        FPeakTime = FSamples[n - 2].at;
    }
}

void TFlightValues::UpdateRate()
{
    // The newest readings of the window, or more of the older ones to reach the minimum.
    const std::size_t n = FSamples.size();
    const TMonotonicTime newest = FSamples.back().at.monotonic;
    std::size_t first = n;
    while (first > 0 &&
           (Seconds(newest - FSamples[first - 1].at.monotonic) <= FSettings.rateWindowSeconds ||
            n - first < FSettings.minRateSamples)) {
        --first;
    }
    const std::size_t count = n - first;
    if (count < FSettings.minRateSamples || count < 2) {
        FRate.reset();
        return;
    }
    const std::size_t half = count / 2;
    FSlopes.clear();
    for (std::size_t i = first; i + half < n; ++i) {
        const double dt = Seconds(FSamples[i + half].at.monotonic - FSamples[i].at.monotonic);
        if (dt >= kMinSlopeSeconds) {
            FSlopes.push_back((FSamples[i + half].altitude - FSamples[i].altitude) / dt);
        }
    }
    if (FSlopes.empty()) {
        FRate.reset();
        return;
    }
    FRate = Median(FSlopes);
    FWindowMiddle = FSamples[first + half].at;
    FRateAltitude = FSamples[first + half].altitude;
}

void TFlightValues::UpdatePhase()
{
    if (!FRate) {
        return;
    }
    const double rate = *FRate;
    TTrend trend = TTrend::None;
    if (rate >= FSettings.climbRate) {
        trend = TTrend::Climb;
    } else if (rate <= -FSettings.sinkRate) {
        trend = TTrend::Sink;
    } else if (std::abs(rate) <= FSettings.levelRate) {
        trend = TTrend::Level;
    }
    const TMonotonicTime now = FSamples.back().at.monotonic;
    if (trend != FTrend) {
        FTrend = trend;
        FTrendSince = now;
        FTrendStart = FWindowMiddle;
    }
    if (trend == TTrend::None) {
        return;
    }
    const double hold =
        trend == TTrend::Level ? FSettings.levelConfirmSeconds : FSettings.confirmSeconds;
    if (Seconds(now - FTrendSince) < hold) {
        return;
    }
    const bool airborne = FPhase == TFlightPhase::Ascent || FPhase == TFlightPhase::Float;
    TFlightPhase next = FPhase;
    switch (trend) {
    case TTrend::Climb:
        next = TFlightPhase::Ascent;
        break;
    case TTrend::Sink:
        next = TFlightPhase::Descent;
        break;
    case TTrend::Level:
        next = airborne ? TFlightPhase::Float : TFlightPhase::OnGround;
        break;
    case TTrend::None:
        break;
    }
    if (next == FPhase) {
        return;
    }
    if (next == TFlightPhase::Ascent && FPhase == TFlightPhase::OnGround && !FLaunch) {
        FLaunch = FTrendStart;
    }
    if (next == TFlightPhase::Descent && airborne && FMaxAltitude) {
        FBurst = FPeakTime;
        FBurstAltitude = *FMaxAltitude;
    }
    FPhase = next;
}

} // namespace nolvar
