// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/FlightSeries.h"

#include "flight/StandardAtmosphere.h"

#include <algorithm>
#include <cmath>

namespace nolvar {

namespace {

// NaN fails both comparisons and is therefore rejected along with zero, negative and too large
// pressures.
bool Possible(double pressureHpa) noexcept
{
    return pressureHpa > 0.0 && pressureHpa <= kMaxPlausiblePressureHpa;
}

} // namespace

double SecondsSinceEpoch(TReceiveTime at) noexcept
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

TFlightSeries::TFlightSeries(const TFlightSettings& settings) : FValues(settings) {}

void TFlightSeries::Reset()
{
    FValues.Reset();
    FFirst.reset();
    FLast.reset();
}

// Adds the monotonic distance from the first record to that record's UTC time. If the first came
// at UTC second 1000, a record 5 s later plots at 1005, even if the system clock was changed in
// between.
double TFlightSeries::TimeOf(const TReceiveStamp& at) const noexcept
{
    const TReceiveStamp& first = FFirst ? *FFirst : at;
    return SecondsSinceEpoch(first.utc) +
           std::chrono::duration<double>(at.monotonic - first.monotonic).count();
}

std::optional<double> TFlightSeries::FirstTime() const noexcept
{
    if (!FFirst) {
        return std::nullopt;
    }
    return SecondsSinceEpoch(FFirst->utc);
}

// The launch stamp goes through TimeOf, so the origin lies on the same time axis as the points.
std::optional<double> TFlightSeries::FlightTimeOrigin() const noexcept
{
    if (const auto launch = FValues.LaunchTime()) {
        return TimeOf(*launch);
    }
    return FirstTime();
}

TSeriesUpdate TFlightSeries::Add(const TReceivedLine& line)
{
    TSeriesUpdate update;
    const TReceiveStamp at{line.receivedAt, line.monotonicAt};
    if (!FFirst) {
        FFirst = at;
    }
    double time = TimeOf(at);
    if (FLast) {
        // Holds time still instead of letting it go back: after 1005, a record computed as 1004
        // also gets 1005.
        time = std::max(time, *FLast);
    }
    // Stored before the decoded check, so records that add no points also set the first time and
    // advance the last.
    FLast = time;
    update.time = time;

    const auto add = [&update](TSeries series, double value) {
        if (std::isfinite(value)) {
            // The index needs no bounds check: a barometer line adds the most points, five, and
            // storage has room for nine.
            update.storage[update.count++] = {series, value};
        }
    };
    if (!line.decoded) {
        return update;
    }
    const TDecodedValues& v = line.values;
    switch (line.kind) {
    case TLineKind::Barometer:
        if (Possible(v.pressureHpa)) {
            add(TSeries::Pressure, v.pressureHpa);
        }
        if (Possible(v.filteredPressureHpa)) {
            add(TSeries::FilteredPressure, v.filteredPressureHpa);
        }
        add(TSeries::Temperature, v.temperatureCelsius);
        // Only decoded barometer lines reach FValues. The rate is read after this call so that it
        // reflects the current record, and without an altitude neither point is added.
        if (const auto altitude = FValues.Add(line)) {
            add(TSeries::Altitude, *altitude);
            if (const auto rate = FValues.VerticalRate()) {
                add(TSeries::VerticalRate, *rate);
            }
        }
        break;
    case TLineKind::Supply:
        add(TSeries::Battery, v.batteryVolts);
        add(TSeries::Charging, v.chargingVolts);
        add(TSeries::Capacitor, v.capacitorVolts);
        break;
    case TLineKind::CutoffVoltage:
        add(TSeries::UcMax, v.ucMaxVolts);
        break;
    case TLineKind::AscentTimer:
    case TLineKind::DescentTimer:
    case TLineKind::Firing:
    case TLineKind::Other:
        break;
    }
    return update;
}

} // namespace nolvar
