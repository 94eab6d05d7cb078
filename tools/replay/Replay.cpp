// SPDX-License-Identifier: GPL-3.0-or-later
#include "Replay.h"

#include "ReceivePipeline.h"
#include "device/TelemetryView.h"
#include "flight/Flight.h"
#include "flight/FlightTexts.h"
#include "json/IsoTime.h"
#include "json/JsonText.h"
#include "log/FlightCsv.h"
#include "log/FlightLog.h"
#include "watch/FlightWatch.h"
#include "watch/WatchReplay.h"

#include <array>
#include <charconv>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

namespace nolvar {

// Replays a recording through the receive pipeline and prints one view of it in the chosen format.
// Replay builds a pipeline, a flight on it and a watch on the flight, subscribes one callback that
// writes the output for each line, then feeds the input in chunks, either through the log parser
// or straight into the pipeline. The callback turns a line into JSON with TextsAsJson, into a CSV
// row, or into a flight row with AppendFlightRow. Alarms are the exception: they are written once,
// after the last chunk.
std::string TextsAsJson(const TTelemetryTexts& texts)
{
    std::string json = "{";
    // Every field ends with a comma, which is valid JSON only because the ListBox1 array always
    // follows.
    const auto field = [&json](std::string_view name, const std::string& text) {
        json += '"';
        json += name;
        json += "\":";
        AppendJsonLatin1(json, text);
        json += ',';
    };
    for (const auto& [name, text] : LabelTexts(texts)) {
        field(name, *text);
    }
    field("status0", texts.StatusBar1[0]);
    field("status1", texts.StatusBar1[1]);
    json += "\"ListBox1\":[";
    // Empty before the first entry and a comma afterwards, so two lines give ["a","b"] and an
    // empty list gives [].
    const char* separator = "";
    for (const std::string& line : texts.ListBox1) {
        json += separator;
        AppendJsonLatin1(json, line);
        separator = ",";
    }
    json += "]}";
    return json;
}

namespace {

constexpr std::string_view kFlightHeader =
    "time,altitude_m,max_altitude_m,vertical_rate_m_s,phase,time_to_landing_s,landing_time,"
    "ascent_timer_end,descent_timer_end\n";

// A number with `decimals` digits after a "." whatever the locale; empty for none.
void AppendNumber(std::string& row, std::optional<double> value, int decimals)
{
    if (value) {
        std::array<char, 32> text{};
        // The text has no terminating zero, so the end that to_chars returns bounds the append.
        // With one decimal, 1234.56 becomes "1234.6".
        const auto end = std::to_chars(text.data(), text.data() + text.size(), *value,
                                       std::chars_format::fixed, decimals)
                             .ptr;
        row.append(text.data(), end);
    }
}

void AppendTime(std::string& row, const std::optional<TReceiveTime>& at)
{
    if (at) {
        AppendIsoTime(row, *at);
    }
}

std::optional<TReceiveTime> Utc(const std::optional<TReceiveStamp>& at)
{
    return at ? std::optional(at->utc) : std::nullopt;
}

// Writes the columns in the order of kFlightHeader, so the two must change together. A missing
// value leaves its field empty but keeps its comma, so each row has nine fields.
void AppendFlightRow(std::string& row, const TReceivedLine& line, const TFlightValues& values,
                     const TFlightPredictions& predictions)
{
    AppendIsoTime(row, line.receivedAt);
    row += ',';
    AppendNumber(row, values.Altitude(), 1);
    row += ',';
    AppendNumber(row, values.MaxAltitude(), 1);
    row += ',';
    AppendNumber(row, values.VerticalRate(), 2);
    row += ',';
    row += FlightPhaseName(values.Phase());
    row += ',';
    AppendNumber(row, predictions.timeToLandingSeconds, 0);
    row += ',';
    AppendTime(row, predictions.landingTime);
    row += ',';
    AppendTime(row, Utc(predictions.ascentTimerEnd));
    row += ',';
    AppendTime(row, Utc(predictions.descentTimerEnd));
    row += '\n';
}

} // namespace

TReplayResult Replay(std::istream& input, std::ostream& out, TReplayOutput format)
{
    TReplayResult result;
    // Each object is built on the one before it, so this order must stay.
    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    TFlightWatch watch(flight);
    std::string row;
    watch.Subscribe([&](const TReceivedLinePtr& line, const TSeriesUpdate&) {
        switch (format) {
        case TReplayOutput::Texts:
            out << TextsAsJson(line->texts) << '\n';
            break;
        case TReplayOutput::Csv:
            // A line that was not decoded gets no CSV row, while the Texts format prints it too.
            if (line->decoded) {
                row.clear();
                AppendCsvRow(row, *line, result.flightLog);
                out << row;
            }
            break;
        case TReplayOutput::Flight:
            if (line->decoded && line->kind == TLineKind::Barometer) {
                row.clear();
                AppendFlightRow(row, *line, flight.Values(), watch.Predictions());
                out << row;
            }
            break;
        case TReplayOutput::Alarms:
            break;
        }
    });
    if (format == TReplayOutput::Csv) {
        // Written before the input is read, so an empty recording still gives a table with its
        // header.
        out << CsvHeader();
    } else if (format == TReplayOutput::Flight) {
        out << kFlightHeader;
    }

    std::array<char, 4096> buffer{};
    const auto read = [&](std::size_t from) {
        input.read(buffer.data() + from, static_cast<std::streamsize>(buffer.size() - from));
        return static_cast<std::size_t>(input.gcount());
    };
    // Enough of the start to tell a log from a capture.
    std::size_t count = 0;
    // A read that meets the end of the input puts the stream in a failed state, which ends this
    // loop even when the signature's length was not reached.
    while (input && count < kFlightLogSignature.size()) {
        count += read(count);
    }
    std::string_view chunk(buffer.data(), count);
    // Set before the first line is fed, because the CSV callback reads it for each row. Input
    // shorter than the signature counts as a raw capture.
    result.flightLog = chunk.starts_with(kFlightLogSignature);

    if (result.flightLog) {
        TFlightLogFeed feed(pipeline);
        TFlightLogParser parser(
            [&](const TFlightLogHeader& header) {
                // The feed takes the header before it is asked to turn the start time into a
                // stamp.
                feed.Header(header);
                ReplayHeaderToWatch(watch, header, feed.Stamp(header.startedAt));
            },
            [&](const TFlightEvent& event) {
                // The watch hears of an event before the feed plays it, and thus before any lines
                // that the event brings.
                ReplayEventToWatch(watch, event, feed.Stamp(event.time));
                feed.Event(event);
            });
        while (!chunk.empty()) {
            parser.Add(chunk);
            // The chunk is a view of the buffer, so the parser must be done with it before this
            // read overwrites the bytes. At the end of the input the read gives zero bytes and the
            // loop stops.
            chunk = std::string_view(buffer.data(), read(0));
        }
        parser.Finish();
        result.problems = parser.Problems();
    } else {
        while (!chunk.empty()) {
            // A raw capture holds no times, so each chunk is passed on with the moment of its
            // reading.
            pipeline.Receive(chunk, TReceiveClock::now());
            chunk = std::string_view(buffer.data(), read(0));
        }
    }
    // Waits for the end because an alarm's state can change during the flight: one raised and
    // later cleared is printed once, as cleared. The list is walked from its last element to its
    // first.
    if (format == TReplayOutput::Alarms) {
        const std::vector<TAlarm>& alarms = watch.Alarms();
        for (auto alarm = alarms.rbegin(); alarm != alarms.rend(); ++alarm) {
            out << UtcClockText(alarm->raised.utc) << " UTC  " << alarm->text << '\t'
                << AlarmStateName(alarm->state) << '\n';
        }
    }
    out.flush();
    return result;
}

} // namespace nolvar
