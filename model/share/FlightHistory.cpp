// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/FlightHistory.h"

#include "json/IsoTime.h"
#include "json/JsonText.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace nolvar {

namespace {

// A value rounded to 1/scale: the double nearest to the decimal, so its shortest text is
// the decimal itself.
void AppendRounded(std::string& json, const std::optional<double>& value, double scale)
{
    // NaN and infinity have no form in JSON, so they become null just as a missing value does.
    // With scale 10, 1234.56 becomes 12345.6, rounds to 12346 and is written as 1234.6.
    if (value && std::isfinite(*value)) {
        AppendJsonNumber(json, std::round(*value * scale) / scale);
    } else {
        json += "null";
    }
}

} // namespace

TFlightHistory::TFlightHistory(std::size_t capacity, std::chrono::milliseconds spacing)
    : FCapacity(capacity), FFirstSpacing(spacing), FSpacing(spacing)
{
    if (capacity < 4) {
        throw std::invalid_argument("a flight history needs room for at least 4 points");
    }
    // Thin() widens the spacing by doubling it, and zero doubled would stay zero.
    if (spacing <= std::chrono::milliseconds::zero()) {
        throw std::invalid_argument("a flight history needs a spacing of more than zero");
    }
    FPoints.reserve(capacity);
}

// The first finite altitude is a peak. After that only a strictly higher one counts, so at equal
// heights the earlier point stays the peak. FPeak is set only for points that passed the finite
// check, which is why its altitude can be read without a test.
bool TFlightHistory::IsNewPeak(const THistoryValues& values) const noexcept
{
    if (!values.altitudeMetres || !std::isfinite(*values.altitudeMetres)) {
        return false;
    }
    return !FPeak || *values.altitudeMetres > *FPoints[*FPeak].values.altitudeMetres;
}

bool TFlightHistory::Add(TReceiveTime at, const THistoryValues& values)
{
    const bool peak = IsNewPeak(values);
    if (!FPoints.empty()) {
        at = std::max(at, FPoints.back().at);
        // Measured from the start of the slot, not from the newest point's time, which a peak may
        // have moved on. With 1000 ms spacing, a point at 0 replaced by a peak at 600 ms still
        // lets a reading at 1000 ms add a point. Otherwise a steady climb read every 600 ms would
        // overwrite one point for ever.
        if (at - FSlotStart < FSpacing) {
            if (!peak) {
                return false;
            }
            FPoints.back() = {at, values};
            FPeak = FPoints.size() - 1;
            return true;
        }
    }
    FSlotStart = at;
    FPoints.push_back({at, values});
    if (peak) {
        FPeak = FPoints.size() - 1;
    }
    // Runs after the new point and FPeak are in place, because Thin() spares exactly those two
    // from removal.
    if (FPoints.size() >= FCapacity) {
        Thin();
    }
    return true;
}

// Packs the kept points towards the front in place; kept never passes i, so no point is
// overwritten before it is read. Eight points with the peak at index 3 leave 0, 2, 3, 4, 6 and 7,
// and the peak moves to index 2.
void TFlightHistory::Thin()
{
    const std::size_t last = FPoints.size() - 1;
    std::size_t kept = 0;
    std::optional<std::size_t> peak;
    for (std::size_t i = 0; i <= last; ++i) {
        // An empty FPeak compares unequal to every index, so without a peak only the even points
        // and the last stay.
        if (i % 2 == 0 || i == FPeak || i == last) {
            if (i == FPeak) {
                peak = kept;
            }
            FPoints[kept++] = FPoints[i];
        }
    }
    FPoints.resize(kept);
    FPeak = peak;
    FSpacing *= 2;
}

std::string TFlightHistory::Json() const
{
    std::string json;
    json.reserve(64 + FPoints.size() * 48);
    json += "{\"start\":";
    if (FPoints.empty()) {
        json += "null";
    } else {
        json += '"';
        AppendIsoTime(json, FPoints.front().at);
        json += '"';
    }
    // The start as written: whole milliseconds, cut.
    const auto start = FPoints.empty()
                           ? TReceiveTime{}
                           : std::chrono::floor<std::chrono::milliseconds>(FPoints.front().at);
    const auto column = [&](std::string_view name, auto value, double scale) {
        json += ",\"";
        json += name;
        json += "\":[";
        for (std::size_t i = 0; i < FPoints.size(); ++i) {
            if (i > 0) {
                json += ',';
            }
            AppendRounded(json, value(FPoints[i]), scale);
        }
        json += ']';
    };
    // Both times are cut to milliseconds before subtracting, so start plus seconds gives the
    // point's own cut time. Points at 10.0009 s and 11.0001 s are 1 s apart here, where the raw
    // difference would round to 0.999.
    column(
        "seconds",
        [start](const TPoint& p) -> std::optional<double> {
            return std::chrono::duration<double>(
                       std::chrono::floor<std::chrono::milliseconds>(p.at) - start)
                .count();
        },
        1000.0);
    column(
        "altitudeMetres", [](const TPoint& p) { return p.values.altitudeMetres; }, 10.0);
    column(
        "verticalRateMetresPerSecond",
        [](const TPoint& p) { return p.values.verticalRateMetresPerSecond; }, 100.0);
    column(
        "pressureHpa", [](const TPoint& p) { return p.values.pressureHpa; }, 100.0);
    column(
        "temperatureCelsius", [](const TPoint& p) { return p.values.temperatureCelsius; }, 100.0);
    column(
        "batteryVolts", [](const TPoint& p) { return p.values.batteryVolts; }, 1000.0);
    json += '}';
    return json;
}

// FSlotStart needs no reset: Add() reads it only when there are points, and the first point sets
// it.
void TFlightHistory::Reset()
{
    FPoints.clear();
    FPeak.reset();
    FSpacing = FFirstSpacing;
}

} // namespace nolvar
