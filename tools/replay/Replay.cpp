// SPDX-License-Identifier: GPL-3.0-or-later
#include "Replay.h"

#include "ReceivePipeline.h"
#include "json/JsonText.h"
#include "log/FlightCsv.h"
#include "log/FlightLog.h"

#include <array>
#include <istream>
#include <ostream>
#include <string_view>

namespace nolvar {

std::string TextsAsJson(const TTelemetryTexts& texts)
{
    const std::array<std::pair<const char*, const std::string*>, 10> labels = {{
        {"lbBattery", &texts.lbBattery},
        {"lbCharging", &texts.lbCharging},
        {"lbCapacity", &texts.lbCapacity},
        {"lbCharge", &texts.lbCharge},
        {"lbBaroP", &texts.lbBaroP},
        {"lbBaroT", &texts.lbBaroT},
        {"lbAscentTimer", &texts.lbAscentTimer},
        {"lbdescenttimer", &texts.lbdescenttimer},
        {"status0", &texts.StatusBar1[0]},
        {"status1", &texts.StatusBar1[1]},
    }};
    std::string json = "{";
    for (const auto& [name, text] : labels) {
        json += '"';
        json += name;
        json += "\":";
        AppendJsonLatin1(json, *text);
        json += ',';
    }
    json += "\"ListBox1\":[";
    for (std::size_t i = 0; i < texts.ListBox1.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        AppendJsonLatin1(json, texts.ListBox1[i]);
    }
    json += "]}";
    return json;
}

TReplayResult Replay(std::istream& input, std::ostream& out, TReplayOutput format)
{
    TReplayResult result;
    TReceivePipeline pipeline;
    std::string row;
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) {
        if (format == TReplayOutput::Texts) {
            out << TextsAsJson(line->texts) << '\n';
        } else if (line->decoded) {
            row.clear();
            AppendCsvRow(row, *line, result.flightLog);
            out << row;
        }
    });
    if (format == TReplayOutput::Csv) {
        out << CsvHeader();
    }

    std::array<char, 4096> buffer{};
    const auto read = [&](std::size_t from) {
        input.read(buffer.data() + from, static_cast<std::streamsize>(buffer.size() - from));
        return static_cast<std::size_t>(input.gcount());
    };
    // Enough of the start to tell a log from a capture.
    std::size_t count = 0;
    while (input && count < kFlightLogSignature.size()) {
        count += read(count);
    }
    std::string_view chunk(buffer.data(), count);
    result.flightLog = chunk.starts_with(kFlightLogSignature);

    if (result.flightLog) {
        TFlightLogFeed feed(pipeline);
        TFlightLogParser parser([&](const TFlightLogHeader& header) { feed.Header(header); },
                                [&](const TFlightEvent& event) { feed.Event(event); });
        while (!chunk.empty()) {
            parser.Add(chunk);
            chunk = std::string_view(buffer.data(), read(0));
        }
        parser.Finish();
        result.problems = parser.Problems();
    } else {
        while (!chunk.empty()) {
            pipeline.Receive(chunk, TReceiveClock::now());
            chunk = std::string_view(buffer.data(), read(0));
        }
    }
    out.flush();
    return result;
}

} // namespace nolvar
