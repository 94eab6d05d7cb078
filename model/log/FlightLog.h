// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The flight log: what a recording session received and sent, one JSON object per line
// (JSON Lines, UTF-8), each with its UTC time. The first line is the header; then events in
// the order they happened: bytes received exactly as read, every line cut from them with
// its decoded values, every command written with its outcome, the link lost and restored,
// and the end of the recording. docs/flight-log.md describes the format for readers.
//
// TFlightLogWriter (FlightLogWriter.h) writes it, TFlightLogParser reads it back, and
// TFlightLogFeed feeds a log's received bytes through a receive pipeline again, so that the
// window and the tools show what they showed during the flight.

#include "ReceivePipeline.h"
#include "json/IsoTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nolvar {

inline constexpr std::string_view kFlightLogFormat = "nolvar-flight-log";
inline constexpr int kFlightLogVersion = 1;
inline constexpr std::string_view kFlightLogExtension = ".nolvarlog";
// Every log starts with these bytes, so a log is told from a raw capture by its content.
inline constexpr std::string_view kFlightLogSignature = R"({"format":"nolvar-flight-log",)";

// The first line: what was recorded, with which program, from which port and how.
struct TFlightLogHeader
{
    TReceiveTime startedAt;
    int version = kFlightLogVersion;
    std::string program;          // e.g. "nolvar 1.0.0"
    std::string port;             // UTF-8, e.g. "/dev/ttyUSB0"
    int baudRate = 9600;          // 0: as the device driver had it
    int dataBits = 8;             // 5 to 8
    std::string parity = "none";  // none, odd, even, mark, space
    std::string stopBits = "1";   // 1, 1.5, 2
    std::string flowControl;      // none, hardware, software, custom
    std::string lineEnd = "\r\n"; // the stop string lines were cut at (Latin-1)
    char decimalSeparator = '.';  // of the texts the window showed
    std::string pending;          // the unterminated rest when the recording began (Latin-1)
    bool portOpen = true;         // the port was open when the recording began
};

// Bytes as read from the port, one batch (Latin-1, every byte 0 to 255).
struct TBytesReceived
{
    std::string bytes;
};

// A command written to the port: its bytes, and the error the operator saw (empty when the
// bytes were written).
struct TCommandWritten
{
    std::string bytes;
    std::string error; // UTF-8
};

// The device disappeared; reason as the status bar gave it (UTF-8).
struct TLinkLost
{
    std::string reason;
};

// The device came back and the port was opened again: the unterminated rest was dropped.
struct TLinkRestored
{
    std::string port; // UTF-8
};

// The system clock stepped by `step` against the monotonic clock (negative: back) before
// the next event: later times are on the stepped clock. Written to the millisecond.
struct TClockStepped
{
    TReceiveTime::duration step{};
};

// An alarm of the flight watch was raised, acknowledged or cleared (UTF-8 texts).
struct TAlarmNoted
{
    std::string kind;  // "battery_low", ... (AlarmKindName's)
    std::string state; // "raised", "acknowledged" or "cleared"
    std::string text;  // what the operator read
};

// The writer could not keep up and dropped events before this point.
struct TEventsDropped
{
    std::uint64_t received = 0; // batches of received bytes
    std::uint64_t other = 0;    // lines, commands and link events
};

// The last event of a complete log.
struct TRecordingStopped
{
    std::string reason; // UTF-8: "operator", "program ended", ...
};

// A line the pipeline cut, with what it decoded (the texts are not kept: a replay makes
// them again from the bytes). The log holds the values of the line's own kind, for a
// decoded line only: the voltages and charge of a supply line, pressures and temperature
// of a barometer line, the cut-off voltage, or the fields of one timer. Read back, the
// other values stay 0. A copy of the record's parts, so that the record itself, with its
// texts, is freed where it was made.
struct TLineReceived
{
    std::uint64_t number = 0;
    std::string line; // without its line end (Latin-1)
    TLineKind kind = TLineKind::Other;
    bool decoded = false;
    TDecodedValues values; // the cutter's state after the line

    TLineReceived() = default;
    explicit TLineReceived(const TReceivedLine& record)
        : number(record.number), line(record.bytes), kind(record.kind), decoded(record.decoded),
          values(record.values)
    {}
};

using TFlightEventBody =
    std::variant<TBytesReceived, TLineReceived, TCommandWritten, TLinkLost, TLinkRestored,
                 TClockStepped, TAlarmNoted, TEventsDropped, TRecordingStopped>;

struct TFlightEvent
{
    TReceiveTime time;
    TFlightEventBody body;
};

// The clock_step event due before an event stamped `at`: when the system clock stepped
// since the last event (`last`), which becomes `at`.
std::optional<TFlightEvent> ClockStepEvent(TReceiveStamp& last, const TReceiveStamp& at);

// "2026-12-15T101502Z.nolvarlog": the file name of a log started at that time.
std::string FlightLogFileName(TReceiveTime startedAt);

// The names the log gives line kinds ("supply", "barometer", "ascent_timer", ...).
std::string_view LineKindName(TLineKind kind) noexcept;

// One line of the log each, with its "\n".
std::string EncodeHeader(const TFlightLogHeader& header);
void AppendEvent(std::string& out, const TFlightEvent& event);
// The lines AppendEvent writes for a TBytesReceived and for a TLineReceived(line) numbered
// `number`, made from the pipeline's data without copying it into an event first.
void AppendReceivedEvent(std::string& out, TReceiveTime time, std::string_view bytes);
void AppendLineEvent(std::string& out, const TReceivedLine& line, std::uint64_t number);

// Reads a log as it arrives, in chunks of any size, like the line splitter: every complete
// line becomes the header or one event. A line that is not a valid event is reported with
// its line number and skipped, and reading goes on, so one damaged line loses nothing else;
// so is an event of an unknown kind (from a newer program). Finish reports a torn last line
// (the program stopped in the middle of writing it) and keeps everything before it.
class TFlightLogParser
{
public:
    using THeaderHandler = std::function<void(const TFlightLogHeader& header)>;
    using TEventHandler = std::function<void(const TFlightEvent& event)>;

    TFlightLogParser(THeaderHandler onHeader, TEventHandler onEvent);

    void Add(std::string_view chunk);
    // The end of the input.
    void Finish();

    // No header line is longer than kMostHeaderBytes, no event line than kMostLineBytes: a
    // longer one is reported and skipped without being kept.
    static constexpr std::size_t kMostHeaderBytes = 64u << 10;
    static constexpr std::size_t kMostLineBytes = 16u << 20;

    bool HeaderSeen() const noexcept { return FHeaderSeen; }
    std::uint64_t Events() const noexcept { return FEvents; }
    // The first line was too long to be a header: whatever follows, this is no flight log.
    bool FirstLineTooLong() const noexcept { return FFirstLineTooLong; }
    // What was wrong, one message per damaged line, e.g. "line 12: the last line is torn
    // (37 bytes ignored)". Empty for a clean log.
    const std::vector<std::string>& Problems() const noexcept { return FProblems; }

private:
    void HandleLine(std::string_view line, bool complete);

    THeaderHandler FOnHeader;
    TEventHandler FOnEvent;
    std::string FRest;
    std::uint64_t FLineNumber = 0;
    std::uint64_t FEvents = 0;
    bool FHeaderSeen = false;
    bool FSkipping = false; // within a line too long to read
    bool FFirstLineTooLong = false;
    std::vector<std::string> FProblems;
};

// Feeds a log into a pipeline as the port fed it during the flight: the header's line end
// and waiting rest, received bytes with their times, and the fresh start of a reopened port;
// other events change nothing. The monotonic time of each batch is its recorded time less
// the clock steps recorded before it, so the flight values see the flight's own course.
class TFlightLogFeed
{
public:
    // The pipeline must outlive the feed.
    explicit TFlightLogFeed(TReceivePipeline& pipeline) noexcept : FPipeline(pipeline) {}

    // Sets the stop string and feeds the waiting rest. Throws std::invalid_argument for an
    // empty line end.
    void Header(const TFlightLogHeader& header);
    void Event(const TFlightEvent& event);

    // The stamp of a batch recorded at `at`, after the events fed so far.
    TReceiveStamp Stamp(TReceiveTime at) const noexcept;

private:
    TReceivePipeline& FPipeline;
    TReceiveTime::duration FSteps{}; // the sum of the clock steps so far
};

} // namespace nolvar
