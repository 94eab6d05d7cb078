// SPDX-License-Identifier: GPL-3.0-or-later
#include "SentLog.h"

#include "json/IsoTime.h"
#include "json/JsonText.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace nolvar::sim {

namespace {

// Device times to the millisecond: enough to order the lines, short to read.
double Milliseconds(double seconds)
{
    // For example, 1.23456 becomes 1234.56, rounds to 1235 and gives 1.235.
    return std::round(seconds * 1000.0) / 1000.0;
}

} // namespace

// If the open fails, the exception leaves the constructor and the destructor does not run; there
// is no descriptor to close then.
TSentLog::TSentLog(const std::string& path)
    : FPath(path), FFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
{
    if (FFd < 0)
        throw std::system_error(errno, std::generic_category(), path);
}

TSentLog::~TSentLog()
{
    Flush();
    // Flush closes the file itself when a write fails, so the descriptor is tested again after it.
    if (FFd >= 0)
        close(FFd);
}

// Leaves the object open so that each Field can add its own leading comma; End must follow. The
// event name goes in unescaped and has to be plain text that needs no JSON escapes.
void TSentLog::Begin(TClock::time_point at, std::string_view event, double t)
{
    FText += "{\"time\":\"";
    AppendIsoTime(FText, at);
    FText += "\",\"event\":\"";
    FText += event;
    FText += "\",\"device_s\":";
    AppendJsonNumber(FText, Milliseconds(t));
}

void TSentLog::End()
{
    FText += "}\n";
}

void TSentLog::Field(std::string_view key, std::string_view latin1)
{
    FText += ",\"";
    FText += key;
    FText += "\":";
    AppendJsonLatin1(FText, latin1);
}

void TSentLog::Field(std::string_view key, double number)
{
    FText += ",\"";
    FText += key;
    FText += "\":";
    AppendJsonNumber(FText, number);
}

// A bare string literal passed as the value would select this overload, because pointer to bool is
// a standard conversion and beats the one to string_view. Text has to come as std::string or
// std::string_view.
void TSentLog::Field(std::string_view key, bool value)
{
    FText += ",\"";
    FText += key;
    FText += value ? "\":true" : "\":false";
}

void TSentLog::Start(const TStart& start, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "start", 0.0);
    // The link path is appended as UTF-8 here, since Field would take its bytes as Latin-1.
    FText += ",\"link\":";
    AppendJsonUtf8(FText, start.link);
    // A double holds every 32-bit integer exactly, so the seed is logged without loss.
    Field("seed", static_cast<double>(start.seed));
    Field("speed", start.speed);
    Field("profile", start.profile);
    Field("line_end", start.lineEnd);
    End();
}

void TSentLog::Queued(double t, std::optional<std::string_view> line, std::string_view bytes)
{
    if (!Enabled())
        return;
    // Line and bytes are copied because the record is made only later, when the last byte is
    // written or the queue is cleared.
    FInFlight.push_back(
        {t, line ? std::optional<std::string>(*line) : std::nullopt, std::string(bytes)});
}

void TSentLog::Written(std::size_t n, TClock::time_point at)
{
    // With lines of 10 and 8 bytes queued, Written(12) records the first and notes 2 bytes of the
    // second; Written(6) then completes that one. This relies on Queued being called in the order
    // in which the bytes enter the output queue.
    while (n > 0 && !FInFlight.empty()) {
        TInFlight& front = FInFlight.front();
        const std::size_t take = std::min(n, front.bytes.size() - front.written);
        front.written += take;
        n -= take;
        if (front.written < front.bytes.size())
            break;
        Sent(front, at);
        FInFlight.pop_front();
    }
}

void TSentLog::Sent(const TInFlight& item, TClock::time_point at)
{
    // "time" is the moment of the write, while "device_s" is when the device said the line, so the
    // two can lie apart by the wait in the queue.
    Begin(at, item.line ? "sent" : "unterminated", item.time);
    if (item.line)
        Field("line", *item.line);
    Field("bytes", item.bytes);
    End();
}

void TSentLog::Undelivered(const TInFlight& item, std::string_view reason, TClock::time_point at)
{
    Begin(at, "dropped", item.time);
    if (item.line)
        Field("line", *item.line);
    Field("bytes", item.bytes);
    Field("reason", reason);
    if (item.written > 0)
        Field("written_bytes", static_cast<double>(item.written));
    End();
}

void TSentLog::Dropped(double t, std::optional<std::string_view> line, std::string_view bytes,
                       std::string_view reason, TClock::time_point at)
{
    if (!Enabled())
        return;
    // Recorded directly and kept out of FInFlight: bytes that never entered the queue would make
    // Written credit later writes to the wrong line.
    Undelivered({t, line ? std::optional<std::string>(*line) : std::nullopt, std::string(bytes)},
                reason, at);
}

void TSentLog::Cleared(std::string_view reason, TClock::time_point at)
{
    // Needs no test of Enabled(), because FInFlight stays empty without a file: Queued adds
    // nothing then and a failed Flush empties it.
    for (const TInFlight& item : FInFlight)
        Undelivered(item, reason, at);
    FInFlight.clear();
}

void TSentLog::Plugged(double t, std::string_view port, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "plugged", t);
    FText += ",\"port\":";
    AppendJsonUtf8(FText, port);
    End();
}

void TSentLog::Unplugged(double t, double seconds, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "unplugged", t);
    Field("for_s", seconds);
    End();
}

void TSentLog::Silent(double t, double seconds, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "silent", t);
    Field("for_s", seconds);
    End();
}

void TSentLog::Speaking(double t, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "speaking", t);
    End();
}

void TSentLog::Reader(double t, bool present, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, present ? "reader_attached" : "reader_gone", t);
    End();
}

void TSentLog::Command(double t, std::string_view bytes, bool lost, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "command", t);
    Field("bytes", bytes);
    Field("lost", lost);
    End();
}

void TSentLog::Stop(double t, std::string_view reason, TClock::time_point at)
{
    if (!Enabled())
        return;
    Begin(at, "stop", t);
    Field("reason", reason);
    End();
}

bool TSentLog::Flush()
{
    // Without a file FError tells the two cases apart: empty if no record was ever asked for,
    // which counts as success, and set after a failed write.
    if (!Enabled()) {
        FText.clear();
        return FError.empty();
    }
    std::size_t done = 0;
    while (done < FText.size()) {
        // write may take only part of the text, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated.
        const ssize_t n = write(FFd, FText.data() + done, FText.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            FError = FPath + ": " + (n < 0 ? std::strerror(errno) : "nothing written");
            close(FFd);
            // From here Enabled() is false. The lines in flight are dropped as well, so that
            // Cleared cannot gather records for a closed file.
            FFd = -1;
            FText.clear();
            FInFlight.clear();
            return false;
        }
    }
    FText.clear();
    return true;
}

} // namespace nolvar::sim
