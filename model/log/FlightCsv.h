// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Decoded lines as CSV (RFC 4180), for spreadsheets and pandas: one row per line with its
// UTC time, every decoded value with its unit in the column name, the timers' fields and
// the raw line. Numbers have a "." point whatever the locale; flags are 0 or 1.

#include "ReceivePipeline.h"

#include <string>

namespace nolvar {

// The first row: "time_utc,number,kind,battery_V,...,line" and CR LF.
std::string CsvHeader();

// One row for a line and CR LF. The time column is empty when withTime is false (a raw
// capture has no times). The raw line is UTF-8 (each byte the Latin-1 character of its
// code), quoted when it holds a quote, a comma or a control character. A value that is
// infinite or NaN leaves its cell empty.
void AppendCsvRow(std::string& csv, const TReceivedLine& line, bool withTime);

} // namespace nolvar
