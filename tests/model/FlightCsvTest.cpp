// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV export of decoded lines.

#include "log/FlightCsv.h"

#include "device/SysUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <initializer_list>
#include <string>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

// Checks the header and the rows of the CSV export as exact text. One test sends device lines
// through a receive pipeline under a German locale; the other hands hand-made records straight to
// AppendCsvRow to look at the quoting. Both append to a plain string, and the fixture undoes the
// global settings afterwards.
const TReceiveTime kT0 = TReceiveTime{} + 1'797'329'702'123ms; // 2026-12-15T10:15:02.123Z

// The CSV keeps its "." point and its quoting whatever the locale and the separator the
// window uses.
class FlightCsv : public testing::Test
{
protected:
    // Both settings belong to the whole process, so they are put back even when a test skips or
    // fails; otherwise later tests would print and parse with a decimal comma.
    void TearDown() override
    {
        FormatSettings().DecimalSeparator = '.';
        std::setlocale(LC_ALL, "C");
    }
};

TEST_F(FlightCsv, OneRowPerLineWithUnitsInTheHeaderAndAPointAlways)
{
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not generated (scripts/install-deps does it)";
    }
    FormatSettings().DecimalSeparator = ',';
    TReceivePipeline pipeline;
    std::string csv = CsvHeader();
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) { AppendCsvRow(csv, *line, true); });
    pipeline.Receive("BARO 101325 -2345 101300\r\nDescTimer 1 0 0 90050 240 0\r\n", kT0);

    const std::string expectedHeader =
        "time_utc,number,kind,battery_V,charging_V,capacitor_V,ucmax_V,charge_percent,"
        "charge_estimated,pressure_hPa,filtered_pressure_hPa,temperature_C,ascent_enable,"
        "ascent_time_min,ascent_check_pressure,ascent_pressure_hPa,ascent_active,"
        "ascent_countdown_s,descent_enable,descent_time_min,descent_check_pressure,"
        "descent_pressure_hPa,descent_active,descent_countdown_s,line\r\n";
    EXPECT_TRUE(csv.starts_with(expectedHeader)) << csv;
    const std::string rows = csv.substr(expectedHeader.size());
    // Each row shows the latest value of every column, not just those of its own line: the timer's
    // row repeats 1013.25, 1013 and -23.45 from the BARO line before it. Hundredths become units,
    // so 90050 is written as 900.5.
    EXPECT_EQ(rows, "2026-12-15T10:15:02.123Z,1,barometer,0,0,0,0,0,1,1013.25,1013,-23.45,"
                    "0,0,0,0,0,0,0,0,0,0,0,0,BARO 101325 -2345 101300\r\n"
                    "2026-12-15T10:15:02.123Z,2,descent_timer,0,0,0,0,0,1,1013.25,1013,-23.45,"
                    "0,0,0,0,0,0,1,240,0,900.5,0,0,DescTimer 1 0 0 90050 240 0\r\n");
}

TEST_F(FlightCsv, RawLinesAreQuotedAsRfc4180Says)
{
    struct TCase
    {
        const char* line;
        const char* cell;
    };
    // A comma, a quote or a lone CR puts the cell in quotes, and inner quotes are doubled. The
    // byte B0 is taken as Latin-1 and comes out as the UTF-8 pair C2 B0.
    for (const auto& [line, cell] : std::initializer_list<TCase>{
             {"plain text", "plain text"},
             {"a,b", "\"a,b\""},
             {"say \"hi\"", "\"say \"\"hi\"\"\""},
             {"lone\rCR", "\"lone\rCR\""},
             {"T\xb0", "T\xc2\xb0"},
             {"", ""},
         }) {
        TReceivedLine record;
        record.bytes = line;
        std::string row;
        // The record has no receive time; with false the time cell stays empty, hence the row's
        // leading comma.
        AppendCsvRow(row, record, false);
        EXPECT_TRUE(row.starts_with(",0,other,")) << row;
        EXPECT_TRUE(row.ends_with(std::string(",") + cell + "\r\n")) << row;
    }
}

} // namespace
} // namespace nolvar
