// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The plotted series of a flight: which points each received line adds, and when. Times
// run on the monotonic clock from the first record, labelled with that record's UTC time:
// seconds since 1970-01-01 UTC that never go back nor jump when the system clock steps.
// They come from the records alone, so a replay plots the same points as the live session did.

#include "ReceivePipeline.h"
#include "flight/FlightValues.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace nolvar {

enum class TSeries : std::size_t
{
    Altitude,     // m, pressure altitude (FlightValues.h)
    VerticalRate, // m/s
    Pressure,     // hPa, as measured
    FilteredPressure,
    Temperature, // degrees C
    Battery,     // V
    Charging,
    Capacitor,
    UcMax, // the capacitor's cut-off voltage
};
inline constexpr std::size_t kSeriesCount = 9;

struct TSeriesPoint
{
    TSeries series = TSeries::Altitude;
    double value = 0.0;
};

// The points one record adds, all at one time.
struct TSeriesUpdate
{
    double time = 0.0;
    std::array<TSeriesPoint, kSeriesCount> storage{};
    std::size_t count = 0;

    std::span<const TSeriesPoint> Points() const noexcept { return {storage.data(), count}; }
};

class TFlightSeries
{
public:
    explicit TFlightSeries(const TFlightSettings& settings = {});

    // The points of a record: a fully decoded barometer line gives pressure, filtered
    // pressure (each only when possible, see FlightValues.h), temperature, altitude and,
    // once known, the vertical rate; a supply line the three voltages; a cut-off voltage
    // line UC max. Other records, and lines whose fields did not all convert, give none;
    // nor does a value that is not a finite number. A monotonic time before the newest
    // point's counts as that point's time, so every series stays sorted by time.
    TSeriesUpdate Add(const TReceivedLine& line);

    const TFlightValues& Values() const noexcept { return FValues; }
    // Zero of the elapsed flight time: the launch once known, else the first record.
    std::optional<double> FlightTimeOrigin() const noexcept;
    // The first and the newest point's time; nothing before the first record.
    std::optional<double> FirstTime() const noexcept;
    std::optional<double> LastTime() const noexcept { return FLast; }
    // The time a moment of this flight plots at; before the first record, its UTC time.
    double TimeOf(const TReceiveStamp& at) const noexcept;

    // Forgets the flight: as newly constructed.
    void Reset();

private:
    TFlightValues FValues;
    std::optional<TReceiveStamp> FFirst;
    std::optional<double> FLast;
};

// Seconds since 1970-01-01 UTC.
double SecondsSinceEpoch(TReceiveTime at) noexcept;

} // namespace nolvar
