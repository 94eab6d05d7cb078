// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the ground crew asks during a flight, worked out from the barometer: how high is it,
// is it still climbing, has it burst? Fed with the receive pipeline's records; every time
// is the record's receive time, so a replayed flight gives the same values as the live one.

#include "ReceivePipeline.h"
#include "flight/SlidingMedian.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace nolvar {

enum class TFlightPhase
{
    OnGround, // before the launch, and again after the landing
    Ascent,
    Float,
    Descent,
};

// "on ground", "ascent", "float", "descent".
std::string_view FlightPhaseName(TFlightPhase phase) noexcept;

struct TFlightSettings
{
    // The vertical rate is fitted over the readings of this many seconds, reaching further
    // back (up to maxRateWindowSeconds) until there are minRateSamples of them.
    // 30 s keep the rate within about 0.3 m/s at 30 km with one reading a second, where a
    // hundredth of a hPa is 5 m of altitude.
    double rateWindowSeconds = 30.0;
    std::size_t minRateSamples = 6; // fewer give no rate
    double maxRateWindowSeconds = 120.0;
    // A rate at or above climbRate is a climb, at or below -sinkRate a sink, within
    // +-levelRate level; between them lies a dead band that changes nothing.
    double climbRate = 1.0; // m/s
    double sinkRate = 1.0;  // m/s
    double levelRate = 0.5; // m/s
    // How long a climb or sink, and how long a level rate, must hold to change the phase.
    double confirmSeconds = 10.0;
    double levelConfirmSeconds = 30.0;
    // The descent starts at the last reading within this many metres of the maximum.
    double peakBand = 30.0;
    // A reading further from the last plausible one than this speed, plus the tolerance,
    // could reach is wild (a dropped digit, a garbled line) and ignored; a payload falling
    // in the thin air after a burst or cut stays well below it.
    double maxVerticalSpeed = 300.0; // m/s
    double wildTolerance = 200.0;    // m
    // More wild readings in a row than this, each plausible from the one before, are the
    // flight after all (the first readings were the wild ones): they are taken.
    std::size_t maxWildRun = 3;
};

// Altitude, vertical rate, maximum, phase, launch and burst of one flight.
//
// The altitude is the pressure altitude of the barometer's unfiltered pressure: the
// device's filter lags by seconds, which would shift the altitude and the moment of burst,
// and the rate fit below smooths the noise anyway. Impossible pressures (zero or less,
// above 1100 hPa, not a number) give no altitude: they are counted and otherwise ignored,
// so the series goes on unbroken.
//
// Robust to bad readings: a reading that no payload could have reached since the last
// plausible one is ignored, up to maxWildRun in a row; the vertical rate is the median of
// the slopes between readings half a window apart (each reading in at most two of them,
// each slope spanning seconds, so timestamps cut to the arrival of a batch make no jitter);
// the altitude shown and its maximum are the median of the last three readings.
//
// Every duration is measured on the monotonic clock, so a step of the system clock changes
// no rate and no phase; the launch and burst keep both times, UTC for their labels.
class TFlightValues
{
public:
    explicit TFlightValues(const TFlightSettings& settings = {});

    // A barometer reading (hPa) at a time. Returns its own altitude, or nothing for an
    // impossible pressure or a wild reading. A monotonic time before the previous reading's
    // counts as that time.
    std::optional<double> AddPressure(const TReceiveStamp& at, double pressureHpa);
    // The reading of a fully decoded barometer line; any other record changes nothing.
    std::optional<double> Add(const TReceivedLine& line);

    // Metres above sea level now: the median of the last three readings' altitudes (the
    // newest reading's alone before the third), so one bad reading does not show; nothing
    // before the first reading.
    std::optional<double> Altitude() const noexcept { return FAltitude; }
    // The highest Altitude() so far; nothing before the third reading.
    std::optional<double> MaxAltitude() const noexcept { return FMaxAltitude; }
    // Metres per second, positive upwards; nothing until minRateSamples readings.
    std::optional<double> VerticalRate() const noexcept { return FRate; }
    // The altitude the vertical rate was measured at: the middle of its readings, some
    // seconds behind the newest (where the air's density gives a fall its speed).
    std::optional<double> RateAltitude() const noexcept { return FRate ? FRateAltitude : FRate; }
    TFlightPhase Phase() const noexcept { return FPhase; }
    // The start of the first ascent from the ground, estimated from the rate window.
    std::optional<TReceiveStamp> LaunchTime() const noexcept { return FLaunch; }
    // The start of a sustained descent after an ascent or float: the last reading near the
    // maximum. Cleared if the flight climbs above that maximum again.
    std::optional<TReceiveStamp> BurstTime() const noexcept { return FBurst; }
    // Where the flight started from: the altitude of the first three plausible readings
    // (the first alone until there are three).
    std::optional<double> LaunchAltitude() const noexcept { return FLaunchAltitude; }
    // The newest reading taken, with its time; nothing before the first.
    std::optional<TReceiveStamp> LastReadingTime() const noexcept;
    // Readings ignored as impossible pressures.
    std::size_t RejectedReadings() const noexcept { return FRejected; }
    // Readings ignored as wild.
    std::size_t WildReadings() const noexcept { return FWild; }

    // Forgets the flight: as newly constructed.
    void Reset();

private:
    struct TSample
    {
        TReceiveStamp at;
        double altitude = 0.0;
    };
    enum class TTrend
    {
        None, // in the dead band
        Climb,
        Sink,
        Level,
    };

    bool Plausible(const TSample& from, const TSample& to) const noexcept;
    void Take(const TSample& sample);
    void Trim();
    void UpdateRate();
    // The slope between readings from and from + half (indices into FSamples), if they are
    // far enough apart in time.
    std::optional<double> Slope(std::size_t from, std::size_t half) const;
    // The median of the slopes (i, i + half) for i from first on; nothing without any.
    std::optional<double> MedianSlope(std::size_t first, std::size_t half);
    void UpdateMaximum();
    void UpdatePhase();

    TFlightSettings FSettings;
    std::deque<TSample> FSamples;  // the last maxRateWindowSeconds
    std::vector<TSample> FWildRun; // wild readings in a row, each plausible from the last
    std::vector<double> FSlopes;   // scratch space of UpdateRate
    std::size_t FDropped = 0;      // readings dropped from the front of FSamples
    // The slopes of the last rate, while the pairs they come from only slide: pairs
    // [FPairBegin, FPairEnd), counted as FDropped counts, FPairHalf readings apart.
    TSlidingMedian FSlopeWindow;
    std::size_t FPairBegin = 0;
    std::size_t FPairEnd = 0;
    std::size_t FPairHalf = 0;
    std::size_t FSameHalf = 0; // rates in a row from pairs FPairHalf apart
    std::optional<double> FAltitude;
    std::optional<double> FRate;
    std::optional<double> FRateAltitude;
    std::optional<double> FMaxAltitude;
    std::optional<double> FLaunchAltitude;
    TReceiveStamp FPeakTime;
    TFlightPhase FPhase = TFlightPhase::OnGround;
    TTrend FTrend = TTrend::None;
    TMonotonicTime FTrendSince;  // when the current trend was first seen
    TReceiveStamp FTrendStart;   // when the motion behind it began, estimated
    TReceiveStamp FWindowMiddle; // the middle of the readings the newest rate came from
    std::optional<TReceiveStamp> FLaunch;
    std::optional<TReceiveStamp> FBurst;
    double FBurstAltitude = 0.0;
    std::size_t FRejected = 0;
    std::size_t FWild = 0;
    std::size_t FTaken = 0; // readings taken
};

} // namespace nolvar
