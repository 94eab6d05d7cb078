// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightCsv.h"

#include "json/JsonText.h"
#include "log/FlightLog.h"

#include <array>
#include <string_view>

namespace nolvar {

namespace {

// Builds a CSV table as text: one header row, then one row per received line, appended piece by
// piece to the caller's string. The number and flag helpers write the comma before their value,
// and a timer is six such cells. Header and rows are written separately, so a column added to one
// must go to the same place in the other; these names follow the order in which a timer's fields
// are written.
constexpr std::array<std::string_view, 6> kTimerColumns = {
    "enable", "time_min", "check_pressure", "pressure_hPa", "active", "countdown_s"};

void number(std::string& csv, double value)
{
    csv += ',';
    AppendShortestNumber(csv, value);
}

void flag(std::string& csv, bool value)
{
    csv += value ? ",1" : ",0";
}

void timer(std::string& csv, const TTimerRec& timer)
{
    flag(csv, timer.enable);
    number(csv, timer.counter);
    flag(csv, timer.checkPressure);
    // The record holds hundredths of a hectopascal: 50000 becomes 500.
    number(csv, timer.pressure / 100.0);
    flag(csv, timer.active);
    number(csv, timer.countdown);
}

void text(std::string& csv, std::string_view latin1)
{
    bool quoted = false;
    for (const char character : latin1) {
        // Where char is signed, a byte such as 0xb0 would be negative and pass for a control
        // character.
        const auto code = static_cast<unsigned char>(character);
        quoted = quoted || code == '"' || code == ',' || code < 0x20 || code == 0x7f;
    }
    if (quoted) {
        csv += '"';
    }
    for (const char character : latin1) {
        const auto code = static_cast<unsigned char>(character);
        if (code == '"') {
            csv += "\"\"";
        } else if (code < 0x80) {
            csv += character;
        } else {
            // Codes from 0x80 to 0xff take two bytes: 0xb0 gives 0xc0 | 2 = 0xc2, then 0x80 | 0x30
            // = 0xb0.
            csv += static_cast<char>(0xc0 | (code >> 6));
            csv += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    if (quoted) {
        csv += '"';
    }
}

} // namespace

std::string CsvHeader()
{
    std::string header = "time_utc,number,kind,battery_V,charging_V,capacitor_V,ucmax_V,"
                         "charge_percent,charge_estimated,pressure_hPa,filtered_pressure_hPa,"
                         "temperature_C";
    for (const std::string_view prefix : {"ascent_", "descent_"}) {
        for (const std::string_view column : kTimerColumns) {
            header += ',';
            header += prefix;
            header += column;
        }
    }
    header += ",line\r\n";
    return header;
}

void AppendCsvRow(std::string& csv, const TReceivedLine& line, bool withTime)
{
    if (withTime) {
        csv += IsoTime(line.receivedAt);
    }
    // Written without a time too, so that the cells after it keep their columns.
    csv += ',';
    csv += std::to_string(line.number);
    csv += ',';
    csv += LineKindName(line.kind);
    const TDecodedValues& values = line.values;
    number(csv, values.batteryVolts);
    number(csv, values.chargingVolts);
    number(csv, values.capacitorVolts);
    number(csv, values.ucMaxVolts);
    number(csv, values.chargePercent);
    flag(csv, values.chargeEstimated);
    number(csv, values.pressureHpa);
    number(csv, values.filteredPressureHpa);
    number(csv, values.temperatureCelsius);
    timer(csv, values.ascentTimer);
    timer(csv, values.descentTimer);
    csv += ',';
    text(csv, line.bytes);
    csv += "\r\n";
}

} // namespace nolvar
