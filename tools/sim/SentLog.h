// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The record of what the simulator sent (--sent-log), for a check from outside that the
// ground station lost nothing: JSON Lines, one object a line with "event", "time" (UTC of
// the moment, ISO 8601 with milliseconds) and "device_s" (the device's time then, or the
// time it said a line). Bytes are JSON strings of Latin-1 code points, as in the flight log.
//
// A line counts as sent when the write that took its last byte returned: the record
// follows the bytes through the output queue (Queued, Written) and tells, for those that
// never went out, why (Dropped, Cleared). The text is gathered in memory and written by
// Flush; once the file refuses it, the record stops and Error() says why.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace nolvar::sim {

class TSentLog
{
public:
    using TClock = std::chrono::system_clock;

    // What the first record says of the run.
    struct TStart
    {
        std::string link;
        std::uint32_t seed = 0;
        double speed = 1.0;
        std::string profile;
        std::string lineEnd;
    };

    // No record: every call does nothing.
    TSentLog() = default;
    // Creates or empties `path`. Throws std::system_error when it cannot be opened.
    explicit TSentLog(const std::string& path);
    ~TSentLog();
    TSentLog(const TSentLog&) = delete;
    TSentLog& operator=(const TSentLog&) = delete;

    bool Enabled() const noexcept { return FFd >= 0; }

    void Start(const TStart& start, TClock::time_point at);

    // The bytes of a device line, said at device time `t`, went into the output queue;
    // line is empty for unterminated text (--overlong).
    void Queued(double t, std::optional<std::string_view> line, std::string_view bytes);
    // The first n bytes still queued were written at `at`: every line whose last byte was
    // among them is recorded as sent.
    void Written(std::size_t n, TClock::time_point at);
    // Bytes that never entered the queue (it was full).
    void Dropped(double t, std::optional<std::string_view> line, std::string_view bytes,
                 std::string_view reason, TClock::time_point at);
    // The queue was emptied unwritten: every line still in it is recorded as dropped (with
    // "written_bytes" for one partly written).
    void Cleared(std::string_view reason, TClock::time_point at);

    // Events of the link and of the run, at device time t. `seconds` is the planned length
    // of an unplug or a silent spell.
    void Plugged(double t, std::string_view port, TClock::time_point at);
    void Unplugged(double t, double seconds, TClock::time_point at);
    void Silent(double t, double seconds, TClock::time_point at);
    void Speaking(double t, TClock::time_point at);
    void Reader(double t, bool present, TClock::time_point at);
    void Command(double t, std::string_view bytes, bool lost, TClock::time_point at);
    // The last record.
    void Stop(double t, std::string_view reason, TClock::time_point at);

    // Writes what was gathered. False when the file refused it, then and from then on: the
    // record stops and every later call does nothing.
    bool Flush();
    // Why the record stopped; empty while it goes on.
    const std::string& Error() const noexcept { return FError; }

private:
    struct TInFlight
    {
        double time;
        std::optional<std::string> line;
        std::string bytes;
        std::size_t written = 0;
    };

    // Opens a record: {"time":...,"event":...,"device_s":...
    void Begin(TClock::time_point at, std::string_view event, double t);
    void End();
    void Field(std::string_view key, std::string_view latin1);
    void Field(std::string_view key, double number);
    void Field(std::string_view key, bool value);
    void Sent(const TInFlight& item, TClock::time_point at);
    void Undelivered(const TInFlight& item, std::string_view reason, TClock::time_point at);

    std::string FPath;
    int FFd = -1;
    std::string FText;
    std::deque<TInFlight> FInFlight;
    std::string FError;
};

} // namespace nolvar::sim
