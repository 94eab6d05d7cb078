// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlightLog.h"

#include "IsoTime.h"
#include "JsonText.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace nolvar {

namespace {

using namespace std::chrono;

// Turns a flight log's header and events into JSON text, one object per line, and feeds a log back
// into a receive pipeline. For events, beginEvent opens the object with the time and the event
// name, the field helpers append members that each bring their own comma, and the public function
// closes it with a brace and a newline. Line events from either source go through appendLine, so
// both get the same members. On replay the header must come first, because it sets the line end by
// which the pipeline splits the bytes that follow.
constexpr std::array<std::pair<TLineKind, std::string_view>, 7> kKindNames = {{
    {TLineKind::Supply, "supply"},
    {TLineKind::Barometer, "barometer"},
    {TLineKind::AscentTimer, "ascent_timer"},
    {TLineKind::DescentTimer, "descent_timer"},
    {TLineKind::Firing, "firing"},
    {TLineKind::CutoffVoltage, "cutoff_voltage"},
    {TLineKind::Other, "other"},
}};

// Starts an event line: {"time":"...","event":"<name>"
void beginEvent(std::string& out, TReceiveTime time, std::string_view name)
{
    out += R"({"time":")";
    AppendIsoTime(out, time);
    out += R"(","event":")";
    out += name;
    out += '"';
}

// The leading comma means that a member must already stand in the object. The name is written
// unescaped, so it has to be free of quotes, backslashes and control characters.
void key(std::string& out, std::string_view name)
{
    out += ",\"";
    out += name;
    out += "\":";
}

void numberField(std::string& out, std::string_view name, double value)
{
    key(out, name);
    AppendJsonNumber(out, value);
}

void integerField(std::string& out, std::string_view name, long long value)
{
    key(out, name);
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars always fits and
    // its error code needs no check.
    std::array<char, 24> digits{};
    out.append(digits.data(),
               std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

void boolField(std::string& out, std::string_view name, bool value)
{
    key(out, name);
    out += value ? "true" : "false";
}

// Member names for one timer, so that both timers share timerFields. The tables below fill it by
// position and all members have the same type, so a swapped pair would compile and mislabel the
// values.
struct TTimerKeys
{
    std::string_view enable, time, checkPressure, pressure, active, countdown;
};
constexpr TTimerKeys kAscentKeys{"ascent_enable",       "ascent_time_min", "ascent_check_pressure",
                                 "ascent_pressure_hPa", "ascent_active",   "ascent_countdown_s"};
constexpr TTimerKeys kDescentKeys{"descent_enable",         "descent_time_min",
                                  "descent_check_pressure", "descent_pressure_hPa",
                                  "descent_active",         "descent_countdown_s"};

void timerFields(std::string& out, const TTimerKeys& keys, const TTimerRec& timer)
{
    boolField(out, keys.enable, timer.enable);
    integerField(out, keys.time, timer.counter);
    boolField(out, keys.checkPressure, timer.checkPressure);
    // The record holds hundredths of the logged unit: 101325 becomes 1013.25. The floating-point
    // divisor keeps the fraction.
    numberField(out, keys.pressure, timer.pressure / 100.0);
    boolField(out, keys.active, timer.active);
    integerField(out, keys.countdown, timer.countdown);
}

// A line event, from a TLineReceived or straight from the pipeline's record.
void appendLine(std::string& out, TReceiveTime time, std::uint64_t number, TLineKind kind,
                bool decoded, std::string_view text, const TDecodedValues& values)
{
    beginEvent(out, time, "line");
    integerField(out, "number", static_cast<long long>(number));
    key(out, "kind");
    out += '"';
    out += LineKindName(kind);
    out += '"';
    boolField(out, "decoded", decoded);
    key(out, "line");
    AppendJsonLatin1(out, text);
    // Without decoding, the values mean nothing for this line, so the event ends after its text.
    // The caller adds the closing brace in either case.
    if (!decoded) {
        return;
    }
    // There is no default, so a compiler that checks enum switches can point out a new kind that
    // has no fields here.
    switch (kind) {
    case TLineKind::Supply:
        numberField(out, "battery_V", values.batteryVolts);
        numberField(out, "charging_V", values.chargingVolts);
        numberField(out, "capacitor_V", values.capacitorVolts);
        numberField(out, "charge_percent", values.chargePercent);
        boolField(out, "charge_estimated", values.chargeEstimated);
        break;
    case TLineKind::Barometer:
        numberField(out, "pressure_hPa", values.pressureHpa);
        numberField(out, "temperature_C", values.temperatureCelsius);
        numberField(out, "filtered_pressure_hPa", values.filteredPressureHpa);
        break;
    case TLineKind::CutoffVoltage:
        numberField(out, "ucmax_V", values.ucMaxVolts);
        break;
    case TLineKind::AscentTimer:
        timerFields(out, kAscentKeys, values.ascentTimer);
        break;
    case TLineKind::DescentTimer:
        timerFields(out, kDescentKeys, values.descentTimer);
        break;
    // These kinds have no values to log beyond the members written above.
    case TLineKind::Firing:
    case TLineKind::Other:
        break;
    }
}

} // namespace

std::string FlightLogFileName(TReceiveTime startedAt)
{
    // The cut drops the fraction and the final Z, which is put back after the colons are gone: the
    // example becomes 2026-12-15T101502Z. Some file systems do not allow colons in names.
    std::string name = IsoTime(startedAt).substr(0, 19); // 2026-12-15T10:15:02
    std::erase(name, ':');
    return name + "Z" + std::string(kFlightLogExtension);
}

// Looks the kind up in kKindNames. A kind missing from the table is logged as "other", so a new
// one needs an entry there. The view points to a literal and stays valid for the whole run.
std::string_view LineKindName(TLineKind kind) noexcept
{
    for (const auto& [value, name] : kKindNames) {
        if (value == kind) {
            return name;
        }
    }
    return "other";
}

std::string EncodeHeader(const TFlightLogHeader& header)
{
    // The signature has to open the object and stop where a member name may follow, because
    // "version" is appended without a comma. That is also why beginEvent, which writes its own
    // brace, is not used here.
    std::string out(kFlightLogSignature);
    out += R"("version":)";
    out += std::to_string(header.version);
    out += R"(,"time":")";
    out += IsoTime(header.startedAt);
    out += R"(","event":"header")";
    key(out, "program");
    AppendJsonUtf8(out, header.program);
    key(out, "port");
    AppendJsonUtf8(out, header.port);
    integerField(out, "baud", header.baudRate);
    integerField(out, "data_bits", header.dataBits);
    key(out, "parity");
    AppendJsonUtf8(out, header.parity);
    key(out, "stop_bits");
    AppendJsonUtf8(out, header.stopBits);
    key(out, "flow_control");
    AppendJsonUtf8(out, header.flowControl);
    key(out, "line_end");
    AppendJsonLatin1(out, header.lineEnd);
    key(out, "decimal_separator");
    // A view of length one over the header's own character, since a lone char has no terminating
    // NUL to rely on.
    AppendJsonLatin1(out, std::string_view(&header.decimalSeparator, 1));
    key(out, "pending");
    AppendJsonLatin1(out, header.pending);
    out += "}\n";
    return out;
}

void AppendEvent(std::string& out, const TFlightEvent& event)
{
    // The branch is chosen at compile time for each alternative of the body. No branch closes the
    // object; that is done once after the visit.
    std::visit(
        [&](const auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, TBytesReceived>) {
                beginEvent(out, event.time, "received");
                key(out, "bytes");
                AppendJsonLatin1(out, body.bytes);
            } else if constexpr (std::is_same_v<T, TLineReceived>) {
                appendLine(out, event.time, body.number, body.kind, body.decoded, body.line,
                           body.values);
            } else if constexpr (std::is_same_v<T, TCommandWritten>) {
                beginEvent(out, event.time, "command");
                key(out, "bytes");
                AppendJsonLatin1(out, body.bytes);
                key(out, "outcome");
                // An empty error stands for success, so "error" appears only with the outcome
                // "failed".
                out += body.error.empty() ? R"("written")" : R"("failed")";
                if (!body.error.empty()) {
                    key(out, "error");
                    AppendJsonUtf8(out, body.error);
                }
            } else if constexpr (std::is_same_v<T, TLinkLost>) {
                beginEvent(out, event.time, "link_lost");
                key(out, "reason");
                AppendJsonUtf8(out, body.reason);
            } else if constexpr (std::is_same_v<T, TLinkRestored>) {
                beginEvent(out, event.time, "link_restored");
                key(out, "port");
                AppendJsonUtf8(out, body.port);
            } else if constexpr (std::is_same_v<T, TEventsDropped>) {
                beginEvent(out, event.time, "dropped");
                integerField(out, "received", static_cast<long long>(body.received));
                integerField(out, "other", static_cast<long long>(body.other));
            } else {
                // A new alternative in the variant stops the build here instead of being logged as
                // a stopped recording.
                static_assert(std::is_same_v<T, TRecordingStopped>);
                beginEvent(out, event.time, "recording_stopped");
                key(out, "reason");
                AppendJsonUtf8(out, body.reason);
            }
        },
        event.body);
    out += "}\n";
}

// Gives the same text as AppendEvent does for a TBytesReceived, but straight from a view, with no
// event to build. The two must be changed together.
void AppendReceivedEvent(std::string& out, TReceiveTime time, std::string_view bytes)
{
    beginEvent(out, time, "received");
    key(out, "bytes");
    AppendJsonLatin1(out, bytes);
    out += "}\n";
}

// The number comes from the caller and not from the line's own number, so a log can count its
// lines separately from the pipeline.
void AppendLineEvent(std::string& out, const TReceivedLine& line, std::uint64_t number)
{
    appendLine(out, line.receivedAt, number, line.kind, line.decoded, line.bytes, line.values);
    out += "}\n";
}

void ReplayHeader(const TFlightLogHeader& header, TReceivePipeline& pipeline)
{
    // The line end must be set before the pending bytes go in, or they would be split by the
    // previous one.
    pipeline.SetStopString(header.lineEnd);
    if (!header.pending.empty()) {
        // Bytes left over from before the recording count as received at its start, so a line
        // begun earlier can be completed by the first logged bytes.
        pipeline.Receive(header.pending, header.startedAt);
    }
}

void ReplayEvent(const TFlightEvent& event, TReceivePipeline& pipeline)
{
    // Only received bytes and a restored link act on the pipeline. Logged lines are skipped
    // because the pipeline makes them again from the bytes, and feeding them in as well would
    // double them.
    if (const auto* received = std::get_if<TBytesReceived>(&event.body)) {
        pipeline.Receive(received->bytes, event.time);
    } else if (std::holds_alternative<TLinkRestored>(event.body)) {
        pipeline.Restart();
    }
}

} // namespace nolvar
