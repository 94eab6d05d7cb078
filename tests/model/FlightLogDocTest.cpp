// SPDX-License-Identifier: GPL-3.0-or-later
// The flight log held against its documentation, docs/flight-log.md, which readers with jq,
// Python and pandas rely on: its example is what the encoder writes for the same events,
// byte for byte, and every name the document gives (header keys, events, line kinds and
// their values) is one the log uses.

#include "json/JsonText.h"
#include "log/FlightLog.h"
#include "watch/Alarm.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

std::string Document()
{
    std::ifstream file(NOLVAR_FLIGHT_LOG_DOC, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text between the line `from` and the next line starting with `to`.
std::string Section(const std::string& document, std::string_view from, std::string_view to)
{
    const std::size_t start = document.find(from);
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = document.find(to, start + from.size());
    return document.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The log a recording writes for the received batches, commands and link events given, from
// a header that began at `started`: the received bytes go through a receive pipeline, whose
// lines are logged as the recorder logs them.
class TLogMaker
{
public:
    explicit TLogMaker(const TFlightLogHeader& header) : FText(EncodeHeader(header))
    {
        FPipeline.SubscribeLines(
            [this](const TReceivedLinePtr& line) { AppendLineEvent(FText, *line, line->number); });
    }
    void received(TReceiveTime at, std::string_view bytes)
    {
        AppendReceivedEvent(FText, at, bytes);
        FPipeline.Receive(bytes, at);
    }
    void event(TReceiveTime at, TFlightEventBody body)
    {
        if (std::holds_alternative<TLinkRestored>(body)) {
            FPipeline.Restart();
        }
        AppendEvent(FText, {at, std::move(body)});
    }
    const std::string& text() const noexcept { return FText; }

private:
    std::string FText;
    TReceivePipeline FPipeline;
};

// 2026-12-15T10:15:02.000Z plus the given milliseconds.
TReceiveTime At(long long milliseconds)
{
    return TReceiveTime{} + 1'797'329'702'000ms + std::chrono::milliseconds(milliseconds);
}

TFlightLogHeader ExampleHeader()
{
    TFlightLogHeader header;
    header.startedAt = At(0);
    header.program = "nolvar 1.0.0";
    header.port = "/dev/ttyUSB0";
    header.flowControl = "none";
    return header;
}

TEST(FlightLogDocument, TheExampleIsWhatTheLogHoldsForItsEvents)
{
    const std::string document = Document();
    ASSERT_FALSE(document.empty()) << "cannot read " << NOLVAR_FLIGHT_LOG_DOC;
    const std::string example = Section(document, "## Example\n\n```\n", "```\n");
    ASSERT_FALSE(example.empty()) << "no example in " << NOLVAR_FLIGHT_LOG_DOC;

    TLogMaker log(ExampleHeader());
    log.received(At(120), "ADC 3710 2950 2890\r\nBARO 101");
    log.received(At(131), "325 -2345 101300\r\n");
    log.event(At(2412), TCommandWritten{"FIREascent\r", ""});
    log.received(At(2530), "FireAscent OK\r\n");
    log.event(At(5007),
              TCommandWritten{"SETPRESSURE 950\r", "WriteFile function failed (Error: 110)"});
    log.event(At(6100), TLinkLost{"/dev/ttyUSB0: device disappeared"});
    log.event(At(9350), TLinkRestored{"/dev/ttyUSB0"});
    log.received(At(9811), "AscTimer 1 1 1 90050 180 125\r\n");
    log.event(At(12000), TRecordingStopped{"operator"});

    EXPECT_EQ("```\n" + log.text(), example.substr(example.find("```\n")));
}

// Every object of a log: its keys, and the values of "event" and "kind".
std::set<std::string> NamesWritten(const std::string& log)
{
    std::set<std::string> names;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::string error;
        const auto object = ParseJsonObject(line, error);
        EXPECT_TRUE(object.has_value()) << error << ": " << line;
        if (!object) {
            continue;
        }
        for (const auto& [key, value] : *object) {
            names.insert(key);
            if (key == "event" || key == "kind" || key == "state") {
                names.insert(value.text);
            }
        }
    }
    return names;
}

// A log with every event, every kind of line and every value of a decoded line.
std::string EveryEvent()
{
    TLogMaker log(ExampleHeader());
    log.received(At(1), "ADC 3710 2950 2890\r\nADC 3710 100 2890\r\nBARO 101325 -2345 101300\r\n"
                        "UCMAX 125\r\nAscTimer 1 1 1 90050 180 125\r\nDescTimer 1 0 0 0 240 0\r\n"
                        "FireDescent OK\r\nboot nolvar 2.1\r\n");
    log.event(At(2), TCommandWritten{"FIREascent\r", "WriteFile function failed (Error: 110)"});
    log.event(At(3), TLinkLost{"/dev/ttyUSB0: device disappeared"});
    log.event(At(4), TLinkRestored{"/dev/ttyUSB0"});
    log.event(At(5), TEventsDropped{3, 4});
    log.event(At(6), TClockStepped{std::chrono::milliseconds(-20003)});
    const char* states[] = {"raised", "acknowledged", "cleared"};
    for (std::size_t i = 0; i < kAlarmKindCount; ++i) {
        const auto kind = static_cast<TAlarmKind>(i);
        log.event(At(7), TAlarmNoted{std::string(AlarmKindName(kind)), states[i % 3],
                                     std::string(AlarmKindTitle(kind))});
    }
    log.event(At(8), TRecordingStopped{"operator"});
    return log.text();
}

TEST(FlightLogDocument, EveryNameItGivesIsOneTheLogWrites)
{
    const std::string document = Document();
    ASSERT_FALSE(document.empty()) << "cannot read " << NOLVAR_FLIGHT_LOG_DOC;
    const std::string format = Section(document, "## Format\n", "## Example");
    ASSERT_FALSE(format.empty());

    // The names in `code` of the format's text and tables; "descent_..." stands for the
    // descent timer's copies of the ascent timer's values.
    std::set<std::string> documented;
    const std::regex name("`([a-z][A-Za-z0-9_]*)(\\.\\.\\.)?`");
    for (auto it = std::sregex_iterator(format.begin(), format.end(), name);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[2].matched) {
            continue; // "ascent_..." and "descent_...": below
        }
        documented.insert((*it)[1].str());
    }
    documented.erase("null"); // the value of a number out of range, not a name
    for (const std::string& ascent : std::set<std::string>(documented)) {
        if (ascent.starts_with("ascent_") && ascent != "ascent_timer") {
            documented.insert("descent_" + ascent.substr(7));
        }
    }
    // Names the document must give whatever its wording, so that an edit cannot drop them.
    for (const char* required : {"format",
                                 "version",
                                 "port",
                                 "pending",
                                 "received",
                                 "line",
                                 "command",
                                 "link_lost",
                                 "link_restored",
                                 "dropped",
                                 "recording_stopped",
                                 "supply",
                                 "barometer",
                                 "cutoff_voltage",
                                 "ascent_timer",
                                 "descent_timer",
                                 "firing",
                                 "other",
                                 "port_open",
                                 "clock_step",
                                 "step_s",
                                 "alarm",
                                 "state",
                                 "raised",
                                 "acknowledged",
                                 "cleared",
                                 "battery_low"}) {
        EXPECT_TRUE(documented.contains(required)) << required << " is not documented";
    }

    const std::set<std::string> written = NamesWritten(EveryEvent());
    for (const std::string& documentedName : documented) {
        EXPECT_TRUE(written.contains(documentedName))
            << documentedName << " is documented but never written";
    }
    for (const std::string& writtenName : written) {
        EXPECT_TRUE(documented.contains(writtenName))
            << writtenName << " is written but not documented";
    }
}

} // namespace
} // namespace nolvar
