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
// After this many rates from pairs the same distance apart, the slopes are kept between
// readings (a window full at its bound, in a flood); a window that fills, or whose count
// goes up and down, changes the distance too often for that to pay.
constexpr std::size_t kSlidesBeforeKept = 4;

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
        ++FDropped;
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
    // The readings are in time order: those of the window are the newest ones.
    const auto inWindow = std::partition_point(
        FSamples.begin(), FSamples.end(), [this, newest](const TSample& sample) {
            return !(Seconds(newest - sample.at.monotonic) <= FSettings.rateWindowSeconds);
        });
    const auto windowFirst = static_cast<std::size_t>(inWindow - FSamples.begin());
    const std::size_t least = n > FSettings.minRateSamples ? n - FSettings.minRateSamples : 0;
    const std::size_t first = std::min(windowFirst, least);
    const std::size_t count = n - first;
    if (count < FSettings.minRateSamples || count < 2) {
        FRate.reset();
        return;
    }
    const std::size_t half = count / 2;
    const std::optional<double> rate = MedianSlope(first, half);
    if (!rate) {
        FRate.reset();
        return;
    }
    FRate = rate;
    FWindowMiddle = FSamples[first + half].at;
    FRateAltitude = FSamples[first + half].altitude;
}

std::optional<double> TFlightValues::Slope(std::size_t from, std::size_t half) const
{
    const double dt = Seconds(FSamples[from + half].at.monotonic - FSamples[from].at.monotonic);
    if (dt < kMinSlopeSeconds) {
        return std::nullopt;
    }
    return (FSamples[from + half].altitude - FSamples[from].altitude) / dt;
}

std::optional<double> TFlightValues::MedianSlope(std::size_t first, std::size_t half)
{
    // The pairs (i, i + half) for i from first on, counted from the first reading ever kept.
    const std::size_t begin = FDropped + first;
    const std::size_t end = FDropped + FSamples.size() - half;
    const bool slides = FSlopeWindow.Size() > 0 && half == FPairHalf && begin >= FPairBegin &&
                        begin <= FPairEnd && end >= FPairEnd;
    FSameHalf = half == FPairHalf ? FSameHalf + 1 : 0;
    FPairHalf = half;
    if (slides) {
        // The same pairs as last time, some left at the front and some new at the back.
        for (; FPairBegin < begin; ++FPairBegin) {
            FSlopeWindow.PopFront();
        }
        for (; FPairEnd < end; ++FPairEnd) {
            FSlopeWindow.PushBack(Slope(FPairEnd - FDropped, half));
        }
        return FSlopeWindow.Median();
    }
    FSlopeWindow.Clear();
    if (FSameHalf < kSlidesBeforeKept) {
        // The pairs change with every reading (the window fills or ebbs): one pass over them.
        FSlopes.clear();
        for (std::size_t i = first; i + half < FSamples.size(); ++i) {
            if (const auto slope = Slope(i, half)) {
                FSlopes.push_back(*slope);
            }
        }
        if (FSlopes.empty()) {
            return std::nullopt;
        }
        return Median(FSlopes);
    }
    // The pairs have slid for a while: keep them, so that the next readings only slide them.
    for (std::size_t i = first; i + half < FSamples.size(); ++i) {
        FSlopeWindow.PushBack(Slope(i, half));
    }
    FPairBegin = begin;
    FPairEnd = end;
    return FSlopeWindow.Median();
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
