#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace nolvar {

struct TTelemetryTexts;

// A text of the device line (one byte per character, Latin-1) as a JSON string literal in
// UTF-8, with quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view latin1);

// One JSON object on one line with the texts the main window shows, keyed by control name:
// the eight labels, "status0" and "status1" (the timers' status panels) and "ListBox1"
// (newest first).
std::string TextsAsJson(const TTelemetryTexts& texts);

// Runs a raw capture of the device's side of the line through the same line splitter,
// model and display texts as the main window, and writes one TextsAsJson line after each
// received line. Every byte is handled as the window would handle it.
void Replay(std::istream& capture, std::ostream& out);

} // namespace nolvar
