// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace nolvar {

struct TTelemetryTexts;

// One JSON object on one line with the texts the main window shows, keyed by control name:
// the eight labels, "status0" and "status1" (the timers' status panels) and "ListBox1"
// (newest first).
std::string TextsAsJson(const TTelemetryTexts& texts);

enum class TReplayOutput
{
    Texts,  // one TextsAsJson line after each received line
    Csv,    // a header row, then one row per decoded line (FlightCsv.h)
    Flight, // a header row, then the flight values and predictions after each barometer line
    Alarms, // at the end, every alarm of the flight as the alarms window lists it
};

struct TReplayResult
{
    bool flightLog = false;            // the input was a flight log, not a raw capture
    std::vector<std::string> problems; // damaged lines of a flight log, in order
};

// Runs a recording of the device's side of the line through the same receive pipeline as
// the main window and writes what the window showed, or the decoded values. The input is
// either a raw capture (the bytes as the device sent them) or a flight log, told apart by
// its first bytes; a log's received bytes are fed with their recorded times, and a
// reopened port starts afresh as it did in the window, so both give the same texts for the
// same bytes. A damaged line of a log is skipped and reported in the result; everything
// else is replayed.
TReplayResult Replay(std::istream& input, std::ostream& out,
                     TReplayOutput format = TReplayOutput::Texts);

} // namespace nolvar
