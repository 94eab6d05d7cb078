// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/JsonText.h"
#include "log/FlightLog.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace nolvar {

namespace {

// A step beyond a century is no clock's correction (a clock without a battery starting in
// 1970 is corrected by some 57 years).
constexpr double kMostClockStepSeconds = 100.0 * 365.25 * 86400.0;

// Reads the fields of one object; the first missing or mistyped field is the error.
class TFieldReader
{
public:
    explicit TFieldReader(const TJsonObject& object) : FObject(object) {}

    const std::string& error() const noexcept { return FError; }
    bool ok() const noexcept { return FError.empty(); }

    std::string utf8(std::string_view name)
    {
        // An empty result may be a real empty string or a failure; ok() tells the two apart.
        const TJsonValue* value = find(name, TJsonValue::TType::String, "a string");
        return value != nullptr ? value->text : std::string();
    }

    std::string latin1(std::string_view name)
    {
        std::string bytes;
        const TJsonValue* value = find(name, TJsonValue::TType::String, "a string");
        // Undoes the writer's step from bytes to characters: U+00B0 becomes the byte 0xb0 again. A
        // character above U+00FF has no such byte.
        if (value != nullptr && !Latin1FromUtf8(value->text, bytes)) {
            fail(name, "holds a character beyond U+00FF");
        }
        return bytes;
    }

    // A number; null (how the log writes an infinity or NaN) reads as NaN.
    double number(std::string_view name)
    {
        const TJsonValue* value = FindJsonValue(FObject, name);
        // Tested before find, which would report a null as mistyped. A missing field passes on to
        // find and is reported there.
        if (value != nullptr && value->type == TJsonValue::TType::Null) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        value = find(name, TJsonValue::TType::Number, "a number");
        return value != nullptr ? value->number : 0.0;
    }

    template <typename Integer> Integer integer(std::string_view name)
    {
        const double value = number(name);
        // The largest value is one less than a power of two, which a double cannot hold: it
        // rounds up to that power, so the bound is exclusive.
        const double beyond = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        // The comparison is negated so that NaN, which fails any comparison, is refused too. For a
        // 16-bit unsigned field the bound is 65536: 65535 passes, while 65536, -1 and 12.5 are
        // errors.
        if (ok() && (!(value >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
                       value < beyond) ||
                     value != std::floor(value))) {
            fail(name, "is not a whole number in range");
        }
        // Converting a double outside the integer's range is undefined behaviour, so the cast
        // waits for the checks. After an earlier error the result is 0 as well.
        return ok() ? static_cast<Integer>(value) : Integer{};
    }

    bool boolean(std::string_view name)
    {
        const TJsonValue* value = find(name, TJsonValue::TType::Boolean, "true or false");
        return value != nullptr && value->boolean;
    }

    // A flag that logs of earlier versions do not have: `otherwise` when it is missing.
    bool boolean(std::string_view name, bool otherwise)
    {
        // The default covers a missing flag only; one that is present with another type is still
        // an error.
        return FindJsonValue(FObject, name) != nullptr ? boolean(name) : otherwise;
    }

    TReceiveTime time(std::string_view name)
    {
        TReceiveTime at;
        const std::string text = utf8(name);
        // Text is parsed only while there is no error, so a missing field is reported as missing,
        // not as a malformed time.
        if (ok() && !ParseIsoTime(text, at)) {
            fail(name, "is not a UTC time like 2026-12-15T10:15:02.123Z");
        }
        return at;
    }

    // The field names are put together from the prefix: "ascent" gives "ascent_time_min" and so
    // on, which must match the keys the log writer uses.
    TTimerRec timer(const std::string& prefix)
    {
        TTimerRec timer;
        timer.enable = boolean(prefix + "_enable");
        timer.counter = integer<std::uint16_t>(prefix + "_time_min");
        timer.checkPressure = boolean(prefix + "_check_pressure");
        const double hpa = number(prefix + "_pressure_hPa");
        // Rounding makes up for decimal fractions a double cannot hold: 0.29 times 100 comes to
        // 28.999999999999996, which a bare cast would cut to 28 instead of 29.
        const double hundredths = std::round(hpa * 100.0);
        // Negated for the same reason as in integer(): a pressure logged as null reads as NaN and
        // must not reach the cast.
        if (ok() && !(std::abs(hundredths) <= std::numeric_limits<std::int32_t>::max())) {
            fail(prefix + "_pressure_hPa", "is out of range");
        }
        timer.pressure = ok() ? static_cast<std::int32_t>(hundredths) : 0;
        timer.active = boolean(prefix + "_active");
        timer.countdown = integer<std::int32_t>(prefix + "_countdown_s");
        return timer;
    }

    void fail(std::string_view name, std::string_view what)
    {
        // The first error stays, since later ones may merely follow from it. A message reads like:
        // "baud" is missing.
        if (ok()) {
            FError.assign(1, '"').append(name).append("\" ").append(what);
        }
    }

private:
    // Gives the field if it is there with the wanted type; otherwise notes which of the two is
    // wrong and returns null, which the getters turn into their default.
    const TJsonValue* find(std::string_view name, TJsonValue::TType type, const char* what)
    {
        const TJsonValue* value = FindJsonValue(FObject, name);
        if (value == nullptr) {
            fail(name, "is missing");
            return nullptr;
        }
        if (value->type != type) {
            fail(name, std::string("is not ") + what);
            return nullptr;
        }
        return value;
    }

    const TJsonObject& FObject;
    std::string FError;
};

// The inverse of LineKindName, done by comparing with the name of each listed kind. An unknown
// name also returns Other, so it is `known` that tells it from a real "other". A new kind must be
// added to this list, or its lines are refused on reading.
TLineKind kindFromName(std::string_view name, bool& known)
{
    for (const TLineKind kind :
         {TLineKind::Supply, TLineKind::Barometer, TLineKind::AscentTimer, TLineKind::DescentTimer,
          TLineKind::Firing, TLineKind::CutoffVoltage, TLineKind::Other}) {
        if (LineKindName(kind) == name) {
            known = true;
            return kind;
        }
    }
    known = false;
    return TLineKind::Other;
}

// Returns a line even when a field was bad; the caller has to look at fields.ok() before using it.
TLineReceived readLine(TFieldReader& fields)
{
    TLineReceived line;
    line.number = fields.integer<std::uint64_t>("number");
    bool known = false;
    line.kind = kindFromName(fields.utf8("kind"), known);
    if (fields.ok() && !known) {
        fields.fail("kind", "names no kind of line");
    }
    line.decoded = fields.boolean("decoded");
    line.line = fields.latin1("line");
    // The writer adds no value fields to an undecoded line, so asking for them here would report
    // them as missing.
    if (!line.decoded) {
        return line;
    }
    TDecodedValues& values = line.values;
    switch (line.kind) {
    case TLineKind::Supply:
        values.batteryVolts = fields.number("battery_V");
        values.chargingVolts = fields.number("charging_V");
        values.capacitorVolts = fields.number("capacitor_V");
        values.chargePercent = fields.number("charge_percent");
        values.chargeEstimated = fields.boolean("charge_estimated");
        break;
    case TLineKind::Barometer:
        values.pressureHpa = fields.number("pressure_hPa");
        values.temperatureCelsius = fields.number("temperature_C");
        values.filteredPressureHpa = fields.number("filtered_pressure_hPa");
        break;
    case TLineKind::CutoffVoltage:
        values.ucMaxVolts = fields.number("ucmax_V");
        break;
    case TLineKind::AscentTimer:
        values.ascentTimer = fields.timer("ascent");
        break;
    case TLineKind::DescentTimer:
        values.descentTimer = fields.timer("descent");
        break;
    case TLineKind::Firing:
    case TLineKind::Other:
        break;
    }
    return line;
}

// The event of one object; false with the reason in fields.error(), or with an empty
// error for an event kind this program does not know.
bool readEvent(TFieldReader& fields, const std::string& kind, TFlightEvent& event)
{
    // Read before the kind is looked at. An event of unknown kind with a bad time thus leaves an
    // error and is reported as a bad event, not as an unknown one.
    event.time = fields.time("time");
    if (kind == "received") {
        event.body = TBytesReceived{fields.latin1("bytes")};
    } else if (kind == "line") {
        event.body = readLine(fields);
    } else if (kind == "command") {
        TCommandWritten command{fields.latin1("bytes"), {}};
        const std::string outcome = fields.utf8("outcome");
        if (outcome == "failed") {
            // Required for a failed command only, as the writer leaves the key out when the bytes
            // were written.
            command.error = fields.utf8("error");
        } else if (fields.ok() && outcome != "written") {
            fields.fail("outcome", "is neither \"written\" nor \"failed\"");
        }
        event.body = std::move(command);
    } else if (kind == "link_lost") {
        event.body = TLinkLost{fields.utf8("reason")};
    } else if (kind == "link_restored") {
        event.body = TLinkRestored{fields.utf8("port")};
    } else if (kind == "clock_step") {
        const double seconds = fields.number("step_s");
        // Refuses NaN as well, and keeps the conversion to whole milliseconds below within range.
        if (fields.ok() && !(std::abs(seconds) <= kMostClockStepSeconds)) {
            fields.fail("step_s", "is not a step of the clock");
        }
        // The step was written in milliseconds, so rounding restores the exact count from the
        // decimal seconds. After an error 0 stands in, and the event is not handed on.
        event.body = TClockStepped{std::chrono::duration_cast<TReceiveTime::duration>(
            std::chrono::milliseconds(fields.ok() ? std::llround(seconds * 1000.0) : 0))};
    } else if (kind == "alarm") {
        TAlarmNoted alarm{fields.utf8("kind"), fields.utf8("state"), fields.utf8("text")};
        // The state must be one of three words, while the kind and the text are taken as they
        // come.
        if (fields.ok() && alarm.state != "raised" && alarm.state != "acknowledged" &&
            alarm.state != "cleared") {
            fields.fail("state", "is none of \"raised\", \"acknowledged\" and \"cleared\"");
        }
        event.body = std::move(alarm);
    } else if (kind == "dropped") {
        // Braces fix the order of evaluation from left to right, so if both counts are bad,
        // "received" is the one reported.
        event.body = TEventsDropped{fields.integer<std::uint64_t>("received"),
                                    fields.integer<std::uint64_t>("other")};
    } else if (kind == "recording_stopped") {
        event.body = TRecordingStopped{fields.utf8("reason")};
    } else {
        // No error is noted here: false while ok() still holds is how HandleLine recognizes an
        // unknown kind.
        return false;
    }
    return fields.ok();
}

// Reads all fields even after an error; HandleLine decides whether the header is used. A higher
// version is not an error at this point.
TFlightLogHeader readHeader(TFieldReader& fields)
{
    TFlightLogHeader header;
    header.version = fields.integer<int>("version");
    header.startedAt = fields.time("time");
    header.program = fields.utf8("program");
    header.port = fields.utf8("port");
    header.baudRate = fields.integer<int>("baud");
    header.dataBits = fields.integer<int>("data_bits");
    header.parity = fields.utf8("parity");
    header.stopBits = fields.utf8("stop_bits");
    header.flowControl = fields.utf8("flow_control");
    header.lineEnd = fields.latin1("line_end");
    const std::string separator = fields.latin1("decimal_separator");
    if (fields.ok() && separator.size() != 1) {
        fields.fail("decimal_separator", "is not one character");
    }
    // A missing separator gives an empty text with no first character to take. The point is then a
    // mere filler, as the header is refused for the error.
    header.decimalSeparator = separator.empty() ? '.' : separator[0];
    header.pending = fields.latin1("pending");
    header.portOpen = fields.boolean("port_open", true);
    // Caught here as a damaged header, because TFlightLogFeed::Header throws on an empty line end.
    if (fields.ok() && header.lineEnd.empty()) {
        fields.fail("line_end", "is empty");
    }
    return header;
}

} // namespace

TFlightLogParser::TFlightLogParser(THeaderHandler onHeader, TEventHandler onEvent)
    : FOnHeader(std::move(onHeader)), FOnEvent(std::move(onEvent))
{}

// Between calls FRest holds the start of a line whose end has not arrived. For the chunks {"a":1
// and }\n the first call stores six characters and the second completes the line and handles it.
void TFlightLogParser::Add(std::string_view chunk)
{
    std::size_t start = 0;
    for (std::size_t end = chunk.find('\n'); end != std::string_view::npos;
         end = chunk.find('\n', start)) {
        if (FSkipping) {
            FSkipping = false; // the end of a line too long to be read
        } else if (FRest.empty()) {
            // A line that lies whole within the chunk is handled in place, without a copy.
            HandleLine(chunk.substr(start, end - start), true);
        } else {
            FRest.append(chunk.substr(start, end - start));
            // HandleLine gets a view, so the text moves to a string of its own. Clearing FRest
            // first gives the moved-from string a known state and keeps the line from being joined
            // to the next one, even if a handler throws.
            const std::string line = std::move(FRest);
            FRest.clear();
            HandleLine(line, true);
        }
        start = end + 1;
    }
    if (FSkipping) {
        return;
    }
    FRest.append(chunk.substr(start));
    // No line of a log is this long: what comes is no log, or a damaged one. Its memory
    // stays bounded whatever the file.
    const std::size_t most = FLineNumber == 0 ? kMostHeaderBytes : kMostLineBytes;
    if (FRest.size() > most) {
        // Counted now, because the end of a skipped line does not go through HandleLine. Later
        // messages keep the right line numbers this way.
        ++FLineNumber;
        FProblems.push_back("line " + std::to_string(FLineNumber) + ": longer than " +
                            (FLineNumber == 1 ? std::string("a header") : std::string("an event")) +
                            " can be (" + std::to_string(most) + " bytes), skipped");
        FRest.clear();
        // Clearing alone would usually keep the large buffer, so its memory is asked back.
        FRest.shrink_to_fit();
        FSkipping = true;
        FFirstLineTooLong = FLineNumber == 1;
    }
}

void TFlightLogParser::Finish()
{
    // A last line that lacks just its line feed but parses as an object is still taken as an event
    // or header; it is called torn only when the parse fails.
    if (!FRest.empty()) {
        const std::string line = std::move(FRest);
        FRest.clear();
        HandleLine(line, false);
    }
    // A first line given up as too long has been counted, so such a file is not called empty.
    if (!FHeaderSeen && FLineNumber == 0) {
        FProblems.push_back("the file is empty: no flight log header");
    }
}

// Sorts one line into header, event or problem, and handles it to the end before the next. Each
// problem is recorded as a message, not thrown, so that reading can go on.
void TFlightLogParser::HandleLine(std::string_view line, bool complete)
{
    ++FLineNumber;
    const std::string where = "line " + std::to_string(FLineNumber) + ": ";
    std::string error;
    const std::optional<TJsonObject> object = ParseJsonObject(line, error);
    if (!object) {
        if (!complete) {
            // Killed in the middle of writing the line: everything before it is whole.
            FProblems.push_back(where + "the last line is torn (" + std::to_string(line.size()) +
                                " bytes ignored)");
        } else if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
            FProblems.push_back(where + "not an event: " + error);
        }
        return;
    }

    TFieldReader fields(*object);
    // A header is known by its "format" key and not by its place, so one further down is still
    // found.
    if (FindJsonValue(*object, "format") != nullptr) {
        const std::string format = fields.utf8("format");
        TFlightLogHeader header = readHeader(fields);
        // Checked before the field errors: for another format, the name explains more than
        // whichever field happens to be missing.
        if (format != kFlightLogFormat) {
            FProblems.push_back(where + "the header names another format: " + format);
        } else if (!fields.ok()) {
            FProblems.push_back(where + "bad header: " + fields.error());
        } else if (FHeaderSeen) {
            FProblems.push_back(where + "a second header, ignored");
        } else {
            // Worth a message but no reason to refuse: the header is still handed on, as is one of
            // a newer version.
            if (FLineNumber != 1) {
                FProblems.push_back(where + "the header is not the first line");
            }
            if (header.version > kFlightLogVersion) {
                FProblems.push_back(where + "written by a newer program (format version " +
                                    std::to_string(header.version) +
                                    "); what this one does not know is skipped");
            }
            FHeaderSeen = true;
            FOnHeader(header);
        }
        return;
    }
    // The events are read without a header, and a header on a later line is still accepted.
    if (FLineNumber == 1) {
        FProblems.push_back(where + "no flight log header; reading the events that follow");
    }

    const std::string kind = fields.utf8("event");
    TFlightEvent event;
    if (!fields.ok()) {
        FProblems.push_back(where + "bad event: " + fields.error());
    } else if (readEvent(fields, kind, event)) {
        // Counts the events handed to the handler; damaged and unknown ones are left out.
        ++FEvents;
        // The event lives on this function's stack, so a handler that wants to keep it must take a
        // copy.
        FOnEvent(event);
    } else if (fields.ok()) {
        // readEvent returned false without noting an error, so the line is sound but its kind is
        // not known here. With an error noted, the branch below names the bad field.
        FProblems.push_back(where + "an event of unknown kind \"" + kind + "\", skipped");
    } else {
        FProblems.push_back(where + "bad " + kind + " event: " + fields.error());
    }
}

} // namespace nolvar
