// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MqttPayloads.h"

#include "json/IsoTime.h"
#include "json/JsonText.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace nolvar {

namespace {

// Builds the JSON payloads and topic names for a flight shared over MQTT. A payload function fills
// a TJsonWriter member by member, and the writer keeps the members as unclosed text until Json()
// adds the braces. Functions that return a writer leave the object open, so a caller can still add
// members, while those that return a string are finished. Nesting copies the inner object's text
// at that moment, so an inner object must be complete before it is handed to Object or Objects. A
// timer's pressure is divided by 100 to give hPa, so 50000 becomes 500.
TJsonWriter TimerObject(const TTimerRec& timer)
{
    TJsonWriter object;
    object.Flag("enabled", timer.enable)
        .Flag("checkPressure", timer.checkPressure)
        .Number("pressureHpa", static_cast<double>(timer.pressure) / 100.0)
        .Flag("running", timer.active)
        .Integer("minutes", timer.counter)
        .Integer("remainingSeconds", timer.countdown);
    return object;
}

} // namespace

// Joins the parts with exactly one "/", so the prefix must come without a trailing one:
// "nolvar/pad" and Line give "nolvar/pad/line".
std::string MqttTopic(std::string_view prefix, TMqttTopic topic)
{
    std::string_view name;
    switch (topic) {
    case TMqttTopic::Telemetry:
        name = "telemetry";
        break;
    case TMqttTopic::Line:
        name = "line";
        break;
    case TMqttTopic::Command:
        name = "command";
        break;
    case TMqttTopic::Status:
        name = "status";
        break;
    case TMqttTopic::History:
        name = "history";
        break;
    case TMqttTopic::Alarms:
        name = "alarms";
        break;
    }
    std::string text(prefix);
    text += '/';
    text += name;
    return text;
}

// Begins each member. The comma depends on earlier members being present, so the value must be
// appended right after this call, or the text stops being valid JSON. The name is not escaped
// here.
void TJsonWriter::Name(std::string_view name)
{
    if (!FMembers.empty()) {
        FMembers += ',';
    }
    FMembers += '"';
    FMembers += name;
    FMembers += "\":";
}

TJsonWriter& TJsonWriter::Number(std::string_view name, double value)
{
    Name(name);
    AppendJsonNumber(FMembers, value);
    return *this;
}

TJsonWriter& TJsonWriter::Integer(std::string_view name, std::int64_t value)
{
    Name(name);
    // The longest 64-bit value, the lowest negative one, takes 20 characters, so 24 leave room and
    // the conversion cannot run out of space. to_chars writes no terminating null, hence the
    // append up to result.ptr.
    std::array<char, 24> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    FMembers.append(text.data(), result.ptr);
    return *this;
}

TJsonWriter& TJsonWriter::Flag(std::string_view name, bool value)
{
    Name(name);
    FMembers += value ? "true" : "false";
    return *this;
}

TJsonWriter& TJsonWriter::Null(std::string_view name)
{
    Name(name);
    FMembers += "null";
    return *this;
}

TJsonWriter& TJsonWriter::DeviceText(std::string_view name, std::string_view bytes)
{
    Name(name);
    AppendJsonLatin1(FMembers, bytes);
    return *this;
}

TJsonWriter& TJsonWriter::Text(std::string_view name, std::string_view utf8)
{
    Name(name);
    AppendJsonUtf8(FMembers, utf8);
    return *this;
}

TJsonWriter& TJsonWriter::Object(std::string_view name, const TJsonWriter& object)
{
    Name(name);
    FMembers += object.Json();
    return *this;
}

// The separator is written here because the elements have no names and do not pass through Name.
// An empty vector gives "[]", not null.
TJsonWriter& TJsonWriter::Objects(std::string_view name, const std::vector<TJsonWriter>& objects)
{
    Name(name);
    FMembers += '[';
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (i > 0) {
            FMembers += ',';
        }
        FMembers += objects[i].Json();
    }
    FMembers += ']';
    return *this;
}

// Works on a copy and leaves FMembers without braces, so members may still be added afterwards and
// Json() taken again.
std::string TJsonWriter::Json() const
{
    std::string text;
    text.reserve(FMembers.size() + 2);
    text += '{';
    text += FMembers;
    text += '}';
    return text;
}

std::string_view MqttKindName(TLineKind kind) noexcept
{
    switch (kind) {
    case TLineKind::Supply:
        return "supply";
    case TLineKind::Barometer:
        return "barometer";
    case TLineKind::AscentTimer:
        return "ascentTimer";
    case TLineKind::DescentTimer:
        return "descentTimer";
    case TLineKind::Firing:
        return "firing";
    case TLineKind::CutoffVoltage:
        return "cutoffVoltage";
    // Other leaves the switch and shares the last return with any value outside the enumeration,
    // so the result is never empty.
    case TLineKind::Other:
        break;
    }
    return "other";
}

// Values go through Number even when the device has not supplied them: a NaN becomes null, so the
// member is present in every telemetry object.
TJsonWriter TelemetryObject(const TReceivedLine& line)
{
    const TDecodedValues& values = line.values;
    TJsonWriter object;
    object.Text("time", IsoTime(line.receivedAt))
        .Integer("line", static_cast<std::int64_t>(line.number))
        .Text("kind", MqttKindName(line.kind))
        .Number("batteryVolts", values.batteryVolts)
        .Number("chargingVolts", values.chargingVolts)
        .Number("capacitorVolts", values.capacitorVolts)
        .Number("ucMaxVolts", values.ucMaxVolts)
        .Number("chargePercent", values.chargePercent)
        .Flag("chargeEstimated", values.chargeEstimated)
        .Number("pressureHpa", values.pressureHpa)
        .Number("filteredPressureHpa", values.filteredPressureHpa)
        .Number("temperatureCelsius", values.temperatureCelsius)
        .Object("ascentTimer", TimerObject(values.ascentTimer))
        .Object("descentTimer", TimerObject(values.descentTimer));
    return object;
}

TJsonWriter FlightObject(const TFlightValues& values)
{
    // Stands in for an absent value: Number writes NaN as null, which keeps the three optional
    // figures in one chain of calls.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    TJsonWriter object;
    object.Number("altitudeMetres", values.Altitude().value_or(kNone))
        .Number("maxAltitudeMetres", values.MaxAltitude().value_or(kNone))
        .Number("verticalRateMetresPerSecond", values.VerticalRate().value_or(kNone))
        .Text("phase", FlightPhaseName(values.Phase()));
    // Text has no form for a missing value, so the two times choose between Text and Null
    // themselves. Both names therefore appear even before launch or burst.
    for (const auto& [name, time] : {std::pair{"launchTime", values.LaunchTime()},
                                     std::pair{"burstTime", values.BurstTime()}}) {
        if (time) {
            object.Text(name, IsoTime(time->utc));
        } else {
            object.Null(name);
        }
    }
    return object;
}

// Serves undecoded lines too. The bytes go through DeviceText, since they come from the serial
// line and need not be valid UTF-8.
std::string LinePayload(const TReceivedLine& line)
{
    TJsonWriter object;
    object.Text("time", IsoTime(line.receivedAt))
        .Integer("line", static_cast<std::int64_t>(line.number))
        .Text("kind", MqttKindName(line.kind))
        .Flag("decoded", line.decoded)
        .DeviceText("text", line.bytes);
    return object.Json();
}

// An empty error text is what marks success, so a failure must come with a non-empty one or it is
// reported as "written".
std::string CommandPayload(TReceiveTime at, std::string_view bytes, std::string_view error)
{
    // Removes one command ending at most, and only at the end: "FIREascent" followed by a carriage
    // return is published as "FIREascent", and bytes without the ending stay as they are.
    if (bytes.ends_with(kCommandEnd)) {
        bytes.remove_suffix(kCommandEnd.size());
    }
    TJsonWriter object;
    object.Text("time", IsoTime(at)).DeviceText("command", bytes);
    if (error.empty()) {
        object.Text("outcome", "written");
    } else {
        object.Text("outcome", "failed").Text("error", error);
    }
    return object.Json();
}

std::string LinkLostPayload(TReceiveTime at, std::string_view reason)
{
    TJsonWriter object;
    object.Text("time", IsoTime(at)).Text("event", "link lost").Text("reason", reason);
    return object.Json();
}

std::string LinkRestoredPayload(TReceiveTime at, std::string_view port)
{
    TJsonWriter object;
    object.Text("time", IsoTime(at)).Text("event", "link restored").Text("port", port);
    return object.Json();
}

std::string LinkClosedPayload(TReceiveTime at, std::string_view reason)
{
    TJsonWriter object;
    object.Text("time", IsoTime(at)).Text("event", "link closed").Text("reason", reason);
    return object.Json();
}

} // namespace nolvar
