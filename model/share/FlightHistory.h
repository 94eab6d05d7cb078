// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The flight so far, for a follower who joins late: one point per barometer reading with
// the values a follower plots, thinned so that a whole flight of any length stays within a
// fixed number of points. It takes the values as given; working them out is the caller's.

#include "ReceivePipeline.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nolvar {

// What one point holds; nothing where there is no value yet (the altitude of an impossible
// pressure, the vertical rate before enough readings, the battery before a supply line).
struct THistoryValues
{
    std::optional<double> altitudeMetres;
    std::optional<double> verticalRateMetresPerSecond;
    std::optional<double> pressureHpa;
    std::optional<double> temperatureCelsius;
    std::optional<double> batteryVolts;
};

// The points of a flight, oldest first, one for each Spacing(): a reading that comes
// sooner after the newest point's reading than that is left out, unless it is the highest
// so far: then it takes the newest point's place, so the top of the flight is never lost.
// When the points reach the capacity, every second one goes (the highest and the newest
// stay) and the spacing doubles: a six-hour flight at one reading a second keeps a point
// every 8 s.
class TFlightHistory
{
public:
    static constexpr std::size_t kDefaultCapacity = 3000;
    static constexpr std::chrono::milliseconds kDefaultSpacing{1000};

    // Throws std::invalid_argument for a capacity under 4 or a spacing of zero or less.
    explicit TFlightHistory(std::size_t capacity = kDefaultCapacity,
                            std::chrono::milliseconds spacing = kDefaultSpacing);

    // A reading at a time. A time before the newest point's counts as that time, so the
    // points stay in order. Returns whether the points changed.
    bool Add(TReceiveTime at, const THistoryValues& values);

    std::size_t Size() const noexcept { return FPoints.size(); }
    std::chrono::milliseconds Spacing() const noexcept { return FSpacing; }

    // The points as columns, ready for a plot:
    // {"start":"<ISO time of the first point>","seconds":[...],"altitudeMetres":[...],
    //  "verticalRateMetresPerSecond":[...],"pressureHpa":[...],"temperatureCelsius":[...],
    //  "batteryVolts":[...]}
    // "seconds" counts from "start" (milliseconds); every array has one entry per point,
    // null where the point has no value. Values are rounded to what a plot can show:
    // altitude to 0.1 m, rate to 0.01 m/s, pressure and temperature to 0.01, battery to
    // 1 mV. Without points "start" is null and the arrays are empty.
    std::string Json() const;

    // Forgets every point and goes back to the first spacing.
    void Reset();

private:
    struct TPoint
    {
        TReceiveTime at;
        THistoryValues values;
    };

    bool IsNewPeak(const THistoryValues& values) const noexcept;
    void Thin();

    std::size_t FCapacity;
    std::chrono::milliseconds FFirstSpacing;
    std::chrono::milliseconds FSpacing;
    std::vector<TPoint> FPoints;
    TReceiveTime FSlotStart;          // when the reading that added the newest point came
    std::optional<std::size_t> FPeak; // the index of the highest point
};

} // namespace nolvar
