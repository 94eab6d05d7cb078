// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightLog.h"

#include "json/IsoTime.h"
#include "json/JsonLineWriter.h"
#include "json/JsonText.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nolvar {

namespace {

// Turns the events of a recording into lines of JSON, and plays recorded events back into a
// receive pipeline. On the writing side a line is opened with its time and event name, gets the
// fields of its kind and is closed by Finish; a received batch or a cut line comes out the same
// whether it arrives as an event or straight from the pipeline's data. On the replay side the feed
// takes the header first, since it sets where lines are cut, and then the events in their recorded
// order, because clock steps shift the batches after them. This table gives the names of line
// kinds, which the parser looks up through LineKindName.
constexpr std::array<std::pair<TLineKind, std::string_view>, 7> kKindNames = {{
    {TLineKind::Supply, "supply"},
    {TLineKind::Barometer, "barometer"},
    {TLineKind::AscentTimer, "ascent_timer"},
    {TLineKind::DescentTimer, "descent_timer"},
    {TLineKind::Firing, "firing"},
    {TLineKind::CutoffVoltage, "cutoff_voltage"},
    {TLineKind::Other, "other"},
}};

// {"time":"...","event":"<name>"
[[gnu::always_inline]] inline void beginEvent(TJsonLineWriter& out, TReceiveTime time,
                                              std::string_view name)
{
    out.Raw(R"({"time":)");
    out.Time(time);
    out.Raw(R"(,"event":")");
    // The name is copied between the quotes as it is, without escaping, so it must be a plain
    // word. The object stays open for the caller's fields.
    out.Raw(name);
    out.Raw("\"");
}

// One set of ready-made keys per timer lets a single function write both timers. The initializers
// below are positional, so their order must follow the members. The parser builds the same names
// from "ascent" or "descent" and a suffix, so a renamed key has to change there too.
struct TTimerKeys
{
    TJsonKey enable, time, checkPressure, pressure, active, countdown;
};
constexpr TTimerKeys kAscentKeys{"ascent_enable",       "ascent_time_min", "ascent_check_pressure",
                                 "ascent_pressure_hPa", "ascent_active",   "ascent_countdown_s"};
constexpr TTimerKeys kDescentKeys{"descent_enable",         "descent_time_min",
                                  "descent_check_pressure", "descent_pressure_hPa",
                                  "descent_active",         "descent_countdown_s"};

void timerFields(TJsonLineWriter& out, const TTimerKeys& keys, const TTimerRec& timer)
{
    out.BoolField(keys.enable, timer.enable);
    out.IntegerField(keys.time, timer.counter);
    out.BoolField(keys.checkPressure, timer.checkPressure);
    // The log has hectopascals, the record hundredths of them: 50000 is written as 500. The parser
    // multiplies by 100 and rounds to get the count back.
    out.NumberField(keys.pressure, timer.pressure / 100.0);
    out.BoolField(keys.active, timer.active);
    out.IntegerField(keys.countdown, timer.countdown);
}

// A line event, from a TLineReceived or straight from the pipeline's record.
void appendLine(std::string& text, TReceiveTime time, std::uint64_t number, TLineKind kind,
                bool decoded, std::string_view line, const TDecodedValues& values)
{
    // Everything but the line itself takes under 400 bytes: the timers' fields are the most.
    TJsonLineWriter out(text, 400 + JsonLatin1MostBytes(line.size()));
    beginEvent(out, time, "line");
    out.IntegerField<"number">(number);
    out.Key<"kind">();
    out.Raw("\"");
    out.Raw(LineKindName(kind));
    out.Raw("\"");
    out.BoolField<"decoded">(decoded);
    out.Key<"line">();
    out.Latin1(line);
    // An undecoded line ends after its text. The parser relies on "decoded" in the same way and
    // asks for no value fields when it is false.
    if (decoded) {
        switch (kind) {
        case TLineKind::Supply:
            out.NumberField<"battery_V">(values.batteryVolts);
            out.NumberField<"charging_V">(values.chargingVolts);
            out.NumberField<"capacitor_V">(values.capacitorVolts);
            out.NumberField<"charge_percent">(values.chargePercent);
            out.BoolField<"charge_estimated">(values.chargeEstimated);
            break;
        case TLineKind::Barometer:
            out.NumberField<"pressure_hPa">(values.pressureHpa);
            out.NumberField<"temperature_C">(values.temperatureCelsius);
            out.NumberField<"filtered_pressure_hPa">(values.filteredPressureHpa);
            break;
        case TLineKind::CutoffVoltage:
            out.NumberField<"ucmax_V">(values.ucMaxVolts);
            break;
        case TLineKind::AscentTimer:
            timerFields(out, kAscentKeys, values.ascentTimer);
            break;
        case TLineKind::DescentTimer:
            timerFields(out, kDescentKeys, values.descentTimer);
            break;
        // These kinds carry no values of their own, so even a decoded line has nothing to add.
        case TLineKind::Firing:
        case TLineKind::Other:
            break;
        }
    }
    out.Finish();
}

// What an event takes besides its texts: its time, name and keys.
constexpr std::size_t kEventBytes = 128;

// An event whose one member is a UTF-8 text: a reason, a port name.
void appendTextEvent(std::string& text, TReceiveTime time, std::string_view name,
                     const TJsonKey& key, std::string_view value)
{
    TJsonLineWriter out(text, kEventBytes);
    beginEvent(out, time, name);
    out.Key(key);
    out.Utf8(value);
    out.Finish();
}

} // namespace

std::string FlightLogFileName(TReceiveTime startedAt)
{
    // The first 19 characters end at the seconds, which drops the fraction and the zone mark; the
    // Z is put back below. Two logs started within the same second therefore get the same name.
    std::string name = IsoTime(startedAt).substr(0, 19); // 2026-12-15T10:15:02
    // Windows does not allow a colon in a file name, so 10:15:02 becomes 101502.
    std::erase(name, ':');
    return name + "Z" + std::string(kFlightLogExtension);
}

std::string_view LineKindName(TLineKind kind) noexcept
{
    for (const auto& [value, name] : kKindNames) {
        if (value == kind) {
            return name;
        }
    }
    // Reached for a value outside the table, which then reads like TLineKind::Other.
    return "other";
}

std::string EncodeHeader(const TFlightLogHeader& header)
{
    // The signature already opens the object and ends with a comma, so "version" follows without
    // one. It has to stay at the very start, because a log is recognized by these bytes.
    std::string text(kFlightLogSignature);
    TJsonLineWriter out(text, kEventBytes);
    out.Raw(R"("version":)");
    out.Integer(header.version);
    out.Raw(R"(,"time":)");
    out.Time(header.startedAt);
    out.Raw(R"(,"event":"header")");
    out.Key<"program">();
    out.Utf8(header.program);
    out.Key<"port">();
    out.Utf8(header.port);
    out.IntegerField<"baud">(header.baudRate);
    out.IntegerField<"data_bits">(header.dataBits);
    out.Key<"parity">();
    out.Utf8(header.parity);
    out.Key<"stop_bits">();
    out.Utf8(header.stopBits);
    out.Key<"flow_control">();
    out.Utf8(header.flowControl);
    out.Key<"line_end">();
    out.Latin1(header.lineEnd);
    out.Key<"decimal_separator">();
    // A view of one character on the header's own field, as a single char has no terminating null
    // to find its end by.
    out.Latin1(std::string_view(&header.decimalSeparator, 1));
    out.Key<"pending">();
    // These bytes came before the first recorded batch. Without them a replay would cut the first
    // line short by its beginning.
    out.Latin1(header.pending);
    out.BoolField<"port_open">(header.portOpen);
    out.Finish();
    return text;
}

void AppendEvent(std::string& text, const TFlightEvent& event)
{
    // The branch is picked at compile time from the type the variant holds. The last one asserts
    // its type, so a new alternative without a branch of its own stops the build instead of being
    // written as the end of the recording.
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, TBytesReceived>) {
                AppendReceivedEvent(text, event.time, body.bytes);
            } else if constexpr (std::is_same_v<T, TLineReceived>) {
                appendLine(text, event.time, body.number, body.kind, body.decoded, body.line,
                           body.values);
            } else if constexpr (std::is_same_v<T, TCommandWritten>) {
                TJsonLineWriter out(text, kEventBytes + JsonLatin1MostBytes(body.bytes.size()));
                beginEvent(out, event.time, "command");
                out.Key<"bytes">();
                out.Latin1(body.bytes);
                out.Key<"outcome">();
                // The outcome follows from the error text alone: an empty one means the bytes were
                // written. The "error" key is added just for a failure, and the parser asks for it
                // in that case only.
                out.Raw(body.error.empty() ? R"("written")" : R"("failed")");
                if (!body.error.empty()) {
                    out.Key<"error">();
                    out.Utf8(body.error);
                }
                out.Finish();
            } else if constexpr (std::is_same_v<T, TLinkLost>) {
                appendTextEvent(text, event.time, "link_lost", "reason", body.reason);
            } else if constexpr (std::is_same_v<T, TLinkRestored>) {
                appendTextEvent(text, event.time, "link_restored", "port", body.port);
            } else if constexpr (std::is_same_v<T, TClockStepped>) {
                TJsonLineWriter out(text, kEventBytes);
                beginEvent(out, event.time, "clock_step");
                // The cast cuts toward zero: a step of 1.2345 s becomes 1234 ms and is written as
                // 1.234, and one shorter than a millisecond is written as 0.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(body.step);
                out.NumberField<"step_s">(static_cast<double>(ms.count()) / 1000.0);
                out.Finish();
            } else if constexpr (std::is_same_v<T, TAlarmNoted>) {
                TJsonLineWriter out(text, kEventBytes);
                beginEvent(out, event.time, "alarm");
                out.Key<"kind">();
                out.Utf8(body.kind);
                out.Key<"state">();
                out.Utf8(body.state);
                out.Key<"text">();
                out.Utf8(body.text);
                out.Finish();
            } else if constexpr (std::is_same_v<T, TEventsDropped>) {
                TJsonLineWriter out(text, kEventBytes);
                beginEvent(out, event.time, "dropped");
                out.IntegerField<"received">(body.received);
                out.IntegerField<"other">(body.other);
                out.Finish();
            } else {
                static_assert(std::is_same_v<T, TRecordingStopped>);
                appendTextEvent(text, event.time, "recording_stopped", "reason", body.reason);
            }
        },
        event.body);
}

void AppendReceivedEvent(std::string& text, TReceiveTime time, std::string_view bytes)
{
    TJsonLineWriter out(text, kEventBytes + JsonLatin1MostBytes(bytes.size()));
    beginEvent(out, time, "received");
    out.Key<"bytes">();
    out.Latin1(bytes);
    out.Finish();
}

void AppendLineEvent(std::string& text, const TReceivedLine& line, std::uint64_t number)
{
    // The number is the caller's, not line.number, so the log can count lines in its own way.
    appendLine(text, line.receivedAt, number, line.kind, line.decoded, line.bytes, line.values);
}

std::optional<TFlightEvent> ClockStepEvent(TReceiveStamp& last, const TReceiveStamp& at)
{
    const auto step = ClockStep(last, at);
    // Moved on whether or not there was a step, but after the comparison that needs the old stamp.
    // A step is thus reported once, and the next call measures from here.
    last = at;
    if (!step) {
        return std::nullopt;
    }
    // Stamped with the new time, so the step event is already on the stepped clock, like the event
    // it precedes.
    return TFlightEvent{at.utc, TClockStepped{*step}};
}

void TFlightLogFeed::Header(const TFlightLogHeader& header)
{
    // Has to come before the waiting rest is fed, which may be completed and cut with this very
    // stop string.
    FPipeline.SetStopString(header.lineEnd);
    if (!header.pending.empty()) {
        FPipeline.Receive(header.pending, Stamp(header.startedAt));
    }
}

void TFlightLogFeed::Event(const TFlightEvent& event)
{
    // Line events are not fed: the pipeline cuts the lines again from the received bytes, and
    // feeding both would give them twice.
    if (const auto* received = std::get_if<TBytesReceived>(&event.body)) {
        FPipeline.Receive(received->bytes, Stamp(event.time));
    } else if (const auto* stepped = std::get_if<TClockStepped>(&event.body)) {
        // Bounded, so that no sum of steps from a damaged log overflows.
        constexpr auto kMost =
            std::chrono::duration_cast<TReceiveTime::duration>(std::chrono::years(200));
        FSteps = std::clamp(FSteps + std::clamp(stepped->step, -kMost, kMost), -kMost, kMost);
    } else if (std::holds_alternative<TLinkRestored>(event.body)) {
        // The rest of a line broken off by the lost link must not be joined to the first bytes
        // after the reopening.
        FPipeline.Restart();
    }
}

TReceiveStamp TFlightLogFeed::Stamp(TReceiveTime at) const noexcept
{
    // Only a monotonic count: where it would leave the range, the range's end will do.
    using TCount = TMonotonicClock::rep;
    // Taking the steps off the recorded time undoes them. If the clock jumped ahead by 3600 s, a
    // batch recorded at 11:00:05 gets the monotonic time of 10:00:05, five seconds after one
    // recorded at 10:00:00 before the jump.
    const TCount utc =
        std::chrono::duration_cast<TMonotonicClock::duration>(at.time_since_epoch()).count();
    const TCount steps = std::chrono::duration_cast<TMonotonicClock::duration>(FSteps).count();
    TCount monotonic = 0;
    if (__builtin_sub_overflow(utc, steps, &monotonic)) {
        // Subtracting a negative number can overflow only upward and a positive one only downward,
        // so the sign of the steps tells which end was passed.
        monotonic =
            steps < 0 ? std::numeric_limits<TCount>::max() : std::numeric_limits<TCount>::min();
    }
    // The UTC part stays as recorded; the steps correct the monotonic part alone.
    return {at, TMonotonicTime(TMonotonicClock::duration(monotonic))};
}

} // namespace nolvar
