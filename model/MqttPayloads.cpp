// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttPayloads.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace nolvar {

namespace {

// Turns received lines, flight values, commands and link events into the JSON texts and topic
// names used for MQTT. Each payload function fills a TJsonObject through chained calls, whose
// members collect in FMembers as comma-separated text without the outer braces, and Json() adds
// the braces at the end. Members therefore appear in the order of the calls. Text from the device
// goes through DeviceText, which converts Latin-1 to UTF-8, while text that is UTF-8 already goes
// through Text.
constexpr char kHexDigits[] = "0123456789abcdef";

// Appends text as the inside of a JSON string. latin1: each byte is a Latin-1 character;
// else the bytes are UTF-8 already and pass unchanged above 127.
void AppendEscaped(std::string& out, std::string_view text, bool latin1)
{
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // The continue statements below belong to the for loop, not the switch: a character with a
        // short escape is finished there, and the rest fall through to the range checks.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (code < 0x20 || code == 0x7f) {
            out += "\\u00";
            out += kHexDigits[code >> 4];
            out += kHexDigits[code & 0xf];
        } else if (code < 0x80 || !latin1) {
            out += c;
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two UTF-8 bytes are
            // enough: 0xb0 (the degree sign) gives 0xc2 0xb0.
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
}

TJsonObject TimerObject(const TTimerRec& timer)
{
    TJsonObject object;
    // The pressure is converted to double before the division so that the fraction survives:
    // 101325 becomes 1013.25.
    object.Flag("enabled", timer.enable)
        .Flag("checkPressure", timer.checkPressure)
        .Number("pressureHpa", static_cast<double>(timer.pressure) / 100.0)
        .Flag("running", timer.active)
        .Integer("minutes", timer.counter)
        .Integer("remainingSeconds", timer.countdown);
    return object;
}

} // namespace

std::string MqttTopic(std::string_view prefix, TMqttTopic topic)
{
    // The switch has no default, so a value outside the enumerators would leave the name empty and
    // the topic would end in the slash.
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
    }
    std::string text(prefix);
    text += '/';
    text += name;
    return text;
}

std::string UtcTimeText(TReceiveTime time)
{
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970, so the time of day below cannot be
    // negative: one millisecond before the epoch gives 1969-12-31T23:59:59.999Z.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    // What is left after taking off the whole days splits into hours, minutes, seconds and
    // milliseconds.
    const hh_mm_ss clock{milliseconds - day};
    std::array<char, 40> text{};
    const int length = std::snprintf(
        text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
        static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
        static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
        static_cast<int>(clock.subseconds().count()));
    // A four-digit year gives 24 characters, well inside the buffer, so the returned length is the
    // length of the text.
    return std::string(text.data(), static_cast<std::size_t>(length));
}

void TJsonObject::Name(std::string_view name)
{
    // The comma goes before every member but the first, so no trailing one has to be removed. Each
    // writer must call Name exactly once and then append one value.
    if (!FMembers.empty()) {
        FMembers += ',';
    }
    FMembers += '"';
    // The name goes in unescaped, so it must hold no quote, backslash or control character.
    FMembers += name;
    FMembers += "\":";
}

TJsonObject& TJsonObject::Number(std::string_view name, double value)
{
    Name(name);
    // JSON has no notation for NaN or infinity. The member stays, with null as its value, so a
    // reader still finds the name.
    if (!std::isfinite(value)) {
        FMembers += "null";
        return *this;
    }
    std::array<char, 32> text{};
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // with a point whatever the locale.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    FMembers.append(text.data(), result.ptr);
    return *this;
}

TJsonObject& TJsonObject::Integer(std::string_view name, std::int64_t value)
{
    Name(name);
    // The longest 64-bit value, the most negative one, takes 20 characters with its sign.
    std::array<char, 24> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    FMembers.append(text.data(), result.ptr);
    return *this;
}

TJsonObject& TJsonObject::Flag(std::string_view name, bool value)
{
    Name(name);
    FMembers += value ? "true" : "false";
    return *this;
}

TJsonObject& TJsonObject::Null(std::string_view name)
{
    Name(name);
    FMembers += "null";
    return *this;
}

TJsonObject& TJsonObject::DeviceText(std::string_view name, std::string_view bytes)
{
    Name(name);
    FMembers += '"';
    AppendEscaped(FMembers, bytes, true);
    FMembers += '"';
    return *this;
}

TJsonObject& TJsonObject::Text(std::string_view name, std::string_view utf8)
{
    Name(name);
    FMembers += '"';
    AppendEscaped(FMembers, utf8, false);
    FMembers += '"';
    return *this;
}

TJsonObject& TJsonObject::Object(std::string_view name, const TJsonObject& object)
{
    Name(name);
    // The nested object is copied in as finished text, so members added to it afterwards do not
    // show up here. An empty one gives {}.
    FMembers += object.Json();
    return *this;
}

std::string TJsonObject::Json() const
{
    std::string text;
    // The two extra characters are the braces.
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
    // Other leaves the switch and shares the return below with any value outside the enumerators.
    case TLineKind::Other:
        break;
    }
    return "other";
}

TJsonObject TelemetryObject(const TReceivedLine& line)
{
    const TDecodedValues& values = line.values;
    TJsonObject object;
    // The timers go in as nested objects, so their members may have the same names in both without
    // clashing.
    object.Text("time", UtcTimeText(line.receivedAt))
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

TJsonObject FlightObject(const TFlightValues& values)
{
    // NaN stands for a missing value on the way into Number, which writes it as null. The members
    // are thus present in every payload, whether or not the flight has got that far.
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    TJsonObject object;
    object.Number("altitudeMetres", values.Altitude().value_or(kNone))
        .Number("maxAltitudeMetres", values.MaxAltitude().value_or(kNone))
        .Number("verticalRateMetresPerSecond", values.VerticalRate().value_or(kNone))
        .Text("phase", FlightPhaseName(values.Phase()));
    // Both pairs must have the same type for this list to compile: a literal and an optional time
    // each.
    for (const auto& [name, time] : {std::pair{"launchTime", values.LaunchTime()},
                                     std::pair{"burstTime", values.BurstTime()}}) {
        if (time) {
            object.Text(name, UtcTimeText(*time));
        } else {
            object.Null(name);
        }
    }
    return object;
}

std::string LinePayload(const TReceivedLine& line)
{
    TJsonObject object;
    object.Text("time", UtcTimeText(line.receivedAt))
        .Integer("line", static_cast<std::int64_t>(line.number))
        .Text("kind", MqttKindName(line.kind))
        .Flag("decoded", line.decoded)
        .DeviceText("text", line.bytes);
    return object.Json();
}

std::string CommandPayload(TReceiveTime at, std::string_view bytes, std::string_view error)
{
    // Only one command end is taken off. A command that ends with two keeps the first, and it
    // shows up escaped in the payload.
    if (bytes.ends_with(kCommandEnd)) {
        bytes.remove_suffix(kCommandEnd.size());
    }
    TJsonObject object;
    object.Text("time", UtcTimeText(at)).DeviceText("command", bytes);
    // An empty error text means success, so a failure must come with a non-empty text to be
    // reported as one. The error member exists only in the failed case.
    if (error.empty()) {
        object.Text("outcome", "written");
    } else {
        object.Text("outcome", "failed").Text("error", error);
    }
    return object.Json();
}

std::string LinkLostPayload(TReceiveTime at, std::string_view reason)
{
    TJsonObject object;
    object.Text("time", UtcTimeText(at)).Text("event", "link lost").Text("reason", reason);
    return object.Json();
}

std::string LinkRestoredPayload(TReceiveTime at, std::string_view port)
{
    TJsonObject object;
    object.Text("time", UtcTimeText(at)).Text("event", "link restored").Text("port", port);
    return object.Json();
}

} // namespace nolvar
