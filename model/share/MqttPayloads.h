// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What each topic carries when the flight is shared over MQTT: JSON texts built from the
// receive pipeline's records (ReceivePipeline.h), the commands written and the serial
// link's events. Building them is plain text work; sending them is the publisher's.

#include "ReceivePipeline.h"
#include "device/Protocol.h"
#include "flight/FlightValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar {

enum class TMqttTopic
{
    Telemetry, // the decoded values of every decoded line; retained
    Line,      // every received line as text
    Command,   // every command written, with its outcome
    Status,    // "online" / "offline" (retained), and the serial link's events
    History,   // the flight so far, for followers who join late; retained
    Alarms,    // the flight watch's alarms that have not cleared; retained
};

// The prefix, "/" and the topic's name ("telemetry", "line", "command", "status",
// "history", "alarms").
std::string MqttTopic(std::string_view prefix, TMqttTopic topic);

inline constexpr std::string_view kMqttOnline = "online";
inline constexpr std::string_view kMqttOffline = "offline";

// A JSON object, built member by member in the order of the calls. Names are written as
// given: callers pass plain ASCII identifiers.
class TJsonWriter
{
public:
    // The shortest text that reads back as the same double; null for infinity and NaN,
    // which JSON cannot carry.
    TJsonWriter& Number(std::string_view name, double value);
    TJsonWriter& Integer(std::string_view name, std::int64_t value);
    TJsonWriter& Flag(std::string_view name, bool value);
    TJsonWriter& Null(std::string_view name);
    // Bytes of the serial line: each byte is the Latin-1 character of its code, written as
    // UTF-8; control characters, quotes and backslashes are escaped.
    TJsonWriter& DeviceText(std::string_view name, std::string_view bytes);
    // Text that is already UTF-8 (port names, error messages); escaped as DeviceText, a
    // byte that is not valid UTF-8 written as U+FFFD.
    TJsonWriter& Text(std::string_view name, std::string_view utf8);
    TJsonWriter& Object(std::string_view name, const TJsonWriter& object);
    TJsonWriter& Objects(std::string_view name, const std::vector<TJsonWriter>& objects);

    // "{" the members "}".
    std::string Json() const;

private:
    void Name(std::string_view name);

    std::string FMembers;
};

// "supply", "barometer", "ascentTimer", "descentTimer", "firing", "cutoffVoltage", "other".
std::string_view MqttKindName(TLineKind kind) noexcept;

// The telemetry of a line: "time", "line" (its number), "kind", the decoded values in volts,
// percent, hPa and degrees Celsius, and both timers. The caller adds the flight values as
// a "flight" member (FlightObject) before taking its Json().
TJsonWriter TelemetryObject(const TReceivedLine& line);

// The flight values: "altitudeMetres", "maxAltitudeMetres", "verticalRateMetresPerSecond",
// "phase" (FlightPhaseName's), "launchTime" and "burstTime"; null where there is no value
// yet.
TJsonWriter FlightObject(const TFlightValues& values);

// Every received line: "time", "line", "kind", "decoded" and "text" (the line's bytes).
std::string LinePayload(const TReceivedLine& line);

// A command written at `at`: "time", "command" (the bytes without the carriage return that
// ends every command) and "outcome" ("written", or "failed" with "error", the text the
// operator saw).
std::string CommandPayload(TReceiveTime at, std::string_view bytes, std::string_view error);

// The serial link's events on the status topic: {"time", "event": "link lost", "reason"},
// {"time", "event": "link restored", "port"}, and {"time", "event": "link closed", "reason"}
// when the station closed the link itself and no longer follows the flight ("replay").
std::string LinkLostPayload(TReceiveTime at, std::string_view reason);
std::string LinkRestoredPayload(TReceiveTime at, std::string_view port);
std::string LinkClosedPayload(TReceiveTime at, std::string_view reason);

} // namespace nolvar
