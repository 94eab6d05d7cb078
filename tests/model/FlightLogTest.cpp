// SPDX-License-Identifier: GPL-3.0-or-later
// The flight log's format: every event reads back as written, times, damaged files, the
// JSON it is made of, and the CSV export.

#include "log/FlightLog.h"

#include "device/SysUtils.h"
#include "json/JsonText.h"
#include "log/FlightCsv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

// Checks that the flight log survives being written and read, and that a replay gives back the
// received lines. Helpers build a sample header and log, and parse() feeds text to a
// TFlightLogParser in chunks and gathers the headers, events and problems for the tests to
// compare. Receive pipelines turn device text into the lines to encode; in the replay tests a
// TFlightLogFeed drives a pipeline from events instead. Subscribers are added before any bytes are
// received, because lines are collected as they complete. The tests share no state but the
// constant kT0.
const TReceiveTime kT0 = TReceiveTime{} + 1'797'329'702'123ms; // 2026-12-15T10:15:02.123Z

// Each byte value once, in order, so that NUL, control characters, the quote, the backslash and
// bytes above 7F all have to survive the JSON. The counter is an int because a char could not
// reach 256 and the loop would not end.
std::string allBytes()
{
    std::string bytes;
    for (int code = 0; code < 256; ++code) {
        bytes += static_cast<char>(code);
    }
    return bytes;
}

// What one run of the parser reported, each list in the order of arrival. Headers are a list
// rather than a single value, so that a test can tell none, one and several apart.
struct TReadBack
{
    std::vector<TFlightLogHeader> headers;
    std::vector<TFlightEvent> events;
    std::vector<std::string> problems;
};

// Parses text in chunks of chunkSize bytes.
TReadBack parse(const std::string& text, std::size_t chunkSize = 1 << 20)
{
    TReadBack result;
    TFlightLogParser parser(
        [&](const TFlightLogHeader& header) { result.headers.push_back(header); },
        [&](const TFlightEvent& event) { result.events.push_back(event); });
    // substr cuts the last chunk to what is left. Empty text never enters the loop, so the parser
    // then sees Finish() alone, which the "empty file" case relies on.
    for (std::size_t at = 0; at < text.size(); at += chunkSize) {
        parser.Add(std::string_view(text).substr(at, chunkSize));
    }
    // Must come before Problems() is read: whether the last line is torn can be told only once no
    // more bytes can follow.
    parser.Finish();
    result.problems = parser.Problems();
    return result;
}

// Leaves dataBits, parity, stopBits and lineEnd at their defaults, which the round trip test
// expects to read back as 8, "none", "1" and CR LF. The comma separator and the pending bytes are
// set so that losing them would show.
TFlightLogHeader sampleHeader()
{
    TFlightLogHeader header;
    header.startedAt = kT0;
    header.program = "nolvar 1.0.0";
    header.port = "/dev/serial/by-id/usb-Bj\xc3\xb6rk_Cutter"; // UTF-8
    header.baudRate = 9600;
    header.flowControl = "none";
    header.decimalSeparator = ',';
    // The start of a line not yet finished when the recording began. The replay test completes it
    // with "00 2000 3000".
    header.pending = "ADC 10";
    return header;
}

// A header and eight events, 10 ms apart except for the first two, which share a time. The round
// trip test finds them by position, so a change of order or number here needs the same change
// there.
std::string sampleLog()
{
    TReceivePipeline pipeline;
    std::vector<TFlightEvent> events;
    // The line event is made by a real pipeline rather than by hand, so its decoded values are
    // those the decoder gives.
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) {
        events.push_back({line->receivedAt, TLineReceived(*line)});
    });
    pipeline.Receive("AscTimer 1 1 1 90050 180 125\r\n", kT0 + 10ms);
    std::string log = EncodeHeader(sampleHeader());
    AppendEvent(log, {kT0 + 10ms, TBytesReceived{allBytes()}});
    // at() throws if the pipeline delivered no line, where operator[] would read past the end of
    // the vector.
    AppendEvent(log, events.at(0));
    AppendEvent(log, {kT0 + 20ms, TCommandWritten{"FIREascent\r", ""}});
    // B0 alone is not valid UTF-8, so the command must be kept as bytes. The reason of the lost
    // link below is text instead: it holds a dash of three UTF-8 bytes and quotes that need
    // escaping.
    AppendEvent(log, {kT0 + 30ms, TCommandWritten{"SETPRESSURE 9\xb0\r",
                                                  "WriteFile function failed (Error: 110)"}});
    AppendEvent(log, {kT0 + 40ms, TLinkLost{"/dev/pts/3: device disappeared \xe2\x80\x94 \"x\""}});
    AppendEvent(log, {kT0 + 50ms, TLinkRestored{"/dev/pts/3"}});
    AppendEvent(log, {kT0 + 60ms, TEventsDropped{3, 17}});
    AppendEvent(log, {kT0 + 70ms, TRecordingStopped{"operator"}});
    return log;
}

// With chunks of one byte every line, escape and UTF-8 sequence is split between calls of Add();
// seven bytes cut at shifting places, and the last size hands over the whole log at once.
TEST(FlightLog, EveryEventReadsBackAsWrittenInChunksOfAnySize)
{
    const std::string log = sampleLog();
    EXPECT_TRUE(log.starts_with(kFlightLogSignature));
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, log.size()}) {
        SCOPED_TRACE(chunk);
        const TReadBack back = parse(log, chunk);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(back.problems.empty()) << back.problems.front();
        // ASSERT rather than EXPECT, because the next line indexes the list; the same holds for
        // the count of events below.
        ASSERT_EQ(back.headers.size(), 1u);
        const TFlightLogHeader& header = back.headers[0];
        const TFlightLogHeader sample = sampleHeader();
        EXPECT_EQ(header.startedAt, kT0);
        EXPECT_EQ(header.version, kFlightLogVersion);
        EXPECT_EQ(header.program, sample.program);
        EXPECT_EQ(header.port, sample.port);
        EXPECT_EQ(header.baudRate, 9600);
        EXPECT_EQ(header.dataBits, 8);
        EXPECT_EQ(header.parity, "none");
        EXPECT_EQ(header.stopBits, "1");
        EXPECT_EQ(header.flowControl, "none");
        EXPECT_EQ(header.lineEnd, "\r\n");
        EXPECT_EQ(header.decimalSeparator, ',');
        EXPECT_EQ(header.pending, "ADC 10");

        ASSERT_EQ(back.events.size(), 8u);
        EXPECT_EQ(back.events[0].time, kT0 + 10ms);
        EXPECT_EQ(std::get<TBytesReceived>(back.events[0].body).bytes, allBytes());

        EXPECT_EQ(back.events[1].time, kT0 + 10ms);
        const auto& line = std::get<TLineReceived>(back.events[1].body);
        EXPECT_EQ(line.number, 1u);
        EXPECT_EQ(line.line, "AscTimer 1 1 1 90050 180 125");
        EXPECT_EQ(line.kind, TLineKind::AscentTimer);
        EXPECT_TRUE(line.decoded);
        // The members are not in the order of the device's line: in "1 1 1 90050 180 125" the
        // time, 180, is the fifth number, but here it comes second. The pressure stays in the
        // device's unit, 90050, where the CSV shows 900.5.
        const TTimerRec expected{true, 180, true, 90050, true, 125};
        EXPECT_EQ(line.values.ascentTimer, expected);
        // An ascent timer line must not touch the other timer, which reads back as its default.
        EXPECT_EQ(line.values.descentTimer, TTimerRec{});

        const auto& written = std::get<TCommandWritten>(back.events[2].body);
        EXPECT_EQ(written.bytes, "FIREascent\r");
        EXPECT_EQ(written.error, "");
        const auto& failed = std::get<TCommandWritten>(back.events[3].body);
        EXPECT_EQ(failed.bytes, "SETPRESSURE 9\xb0\r");
        EXPECT_EQ(failed.error, "WriteFile function failed (Error: 110)");
        EXPECT_EQ(std::get<TLinkLost>(back.events[4].body).reason,
                  "/dev/pts/3: device disappeared \xe2\x80\x94 \"x\"");
        EXPECT_EQ(std::get<TLinkRestored>(back.events[5].body).port, "/dev/pts/3");
        EXPECT_EQ(std::get<TEventsDropped>(back.events[6].body).received, 3u);
        EXPECT_EQ(std::get<TEventsDropped>(back.events[6].body).other, 17u);
        EXPECT_EQ(std::get<TRecordingStopped>(back.events[7].body).reason, "operator");
        EXPECT_EQ(back.events[7].time, kT0 + 70ms);
    }
}

// Counts are unsigned: one beyond the signed range is written as the number it is, not as a
// negative one that the reader refuses.
TEST(FlightLog, CountsBeyondTheSignedRangeReadBack)
{
    // Between 2^63 and 2^64 doubles lie 2048 apart, so this is the first one after 2^63. A reader
    // that goes through a double therefore loses nothing, and an exact comparison is fair.
    const std::uint64_t large = (std::uint64_t{1} << 63) + 2048; // a double holds it exactly
    std::string log = EncodeHeader(sampleHeader());
    AppendEvent(log, {kT0, TEventsDropped{large, large}});
    EXPECT_NE(log.find(R"("received":9223372036854777856,"other":9223372036854777856)"),
              std::string::npos)
        << log;
    const TReadBack back = parse(log);
    EXPECT_TRUE(back.problems.empty()) << back.problems.front();
    ASSERT_EQ(back.events.size(), 1u);
    EXPECT_EQ(std::get<TEventsDropped>(back.events[0].body).received, large);
    EXPECT_EQ(std::get<TEventsDropped>(back.events[0].body).other, large);
}

// A line keeps the values of its own kind, exactly; an infinity (a number the device sent
// beyond the range of a double) is null and reads back as NaN.
TEST(FlightLog, DecodedLinesKeepTheirValuesExactly)
{
    TReceivePipeline pipeline;
    std::string text = EncodeHeader(sampleHeader());
    std::vector<TLineReceived> lines;
    // Keeps each line as it was before encoding, so that what is read back can be compared with it
    // index by index.
    pipeline.SubscribeLines([&](const TReceivedLinePtr& record) {
        lines.emplace_back(*record);
        AppendEvent(text, {record->receivedAt, lines.back()});
    });
    // Six lines: one of each decoded kind used here, then an ADC line with two numbers instead of
    // three, which fails to decode, and text of no known kind. 1e400 is past the largest double,
    // about 1.8e308, and becomes an infinity.
    pipeline.Receive("ADC 1000 2000 3000\r\nBARO 101325 -2345 1e400\r\nUCMAX 125\r\n"
                     "DescTimer 1 0 1 85000 240 17\r\nADC 1 2\r\nhello\r\n",
                     kT0);
    EXPECT_NE(text.find("\"pressure_hPa\":1013.25,\"temperature_C\":-23.45,"
                        "\"filtered_pressure_hPa\":null}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("decoded":false,"line":"ADC 1 2"})"), std::string::npos) << text;

    const TReadBack back = parse(text);
    // Equal counts make the indexing below valid: events[i] is the line lines[i].
    ASSERT_EQ(back.events.size(), lines.size());
    const auto read = [&](std::size_t i) { return std::get<TLineReceived>(back.events[i].body); };
    EXPECT_EQ(read(0).values.batteryVolts, lines[0].values.batteryVolts);
    EXPECT_EQ(read(0).values.chargingVolts, lines[0].values.chargingVolts);
    EXPECT_EQ(read(0).values.chargePercent, lines[0].values.chargePercent);
    // Only the values of the line's own kind are written, so the others come back as their
    // defaults.
    EXPECT_EQ(read(0).values.pressureHpa, 0.0); // not a barometer line
    EXPECT_EQ(read(1).values.pressureHpa, 1013.25);
    EXPECT_EQ(read(1).values.temperatureCelsius, -23.45);
    EXPECT_TRUE(std::isinf(lines[1].values.filteredPressureHpa));
    EXPECT_TRUE(std::isnan(read(1).values.filteredPressureHpa));
    // UCMAX counts tenths of a volt: 125 is 12.5 V.
    EXPECT_EQ(read(2).values.ucMaxVolts, 12.5);
    EXPECT_EQ(read(3).values.descentTimer, lines[3].values.descentTimer);
    EXPECT_EQ(read(3).values.ascentTimer, TTimerRec{});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(read(i).number, lines[i].number);
        EXPECT_EQ(read(i).line, lines[i].line);
        EXPECT_EQ(read(i).kind, lines[i].kind);
        EXPECT_EQ(read(i).decoded, lines[i].decoded);
    }
    EXPECT_FALSE(read(4).decoded);
    EXPECT_EQ(read(5).kind, TLineKind::Other);
}

// The name holds whole seconds without colons: the 123 ms of kT0 do not appear.
TEST(FlightLog, FileNameIsTheStartTimeInUtc)
{
    EXPECT_EQ(FlightLogFileName(kT0), "2026-12-15T101502Z.nolvarlog");
}

// Each case damages a log in one way and states what must still be read. In many of them a good
// event follows the damage, which shows that the parser picks up again at the next line.
TEST(FlightLog, DamagedFilesKeepEverythingThatCanBeRead)
{
    const std::string header = EncodeHeader(sampleHeader());
    std::string received;
    AppendEvent(received, {kT0, TBytesReceived{"ADC 1 2 3\r\n"}});
    std::string stopped;
    AppendEvent(stopped, {kT0, TRecordingStopped{"operator"}});

    // The counts are those of the headers and events that must be delivered. An empty problem
    // means that the text must be read without any message.
    struct TCase
    {
        const char* name;
        std::string text;
        std::size_t headers;
        std::size_t events;
        std::string problem; // the start of the one message expected
    };
    // Half an event and no newline. The message counts these bytes, so the expected text is built
    // from the size.
    const std::string torn = received.substr(0, received.size() / 2);
    const TCase cases[] = {
        {"torn last line", header + received + torn, 1, 1,
         "line 3: the last line is torn (" + std::to_string(torn.size()) + " bytes ignored)"},
        {"complete last line without its newline", header + received.substr(0, received.size() - 1),
         1, 1, ""},
        {"damaged line in the middle", header + "{\"time\":\"2026-12\n" + received + stopped, 1, 2,
         "line 2: not an event: unterminated string"},
        {"unknown event",
         header +
             R"({"time":"2026-12-15T10:15:02.123Z","event":"gps"})"
             "\n" +
             received,
         1, 1, "line 2: an event of unknown kind \"gps\", skipped"},
        {"a byte beyond Latin-1",
         header +
             R"({"time":"2026-12-15T10:15:02.123Z","event":"received","bytes":"\u0100"})"
             "\n" +
             received,
         1, 1, "line 2: bad received event: \"bytes\" holds a character beyond U+00FF"},
        {"missing field",
         header + R"({"time":"2026-12-15T10:15:02.123Z","event":"link_lost"})"
                  "\n",
         1, 0, "line 2: bad link_lost event: \"reason\" is missing"},
        {"bad time",
         header + R"({"time":"yesterday","event":"link_restored","port":"x"})"
                  "\n",
         1, 0, "line 2: bad link_restored event: \"time\" is not a UTC time"},
        {"a year the clock cannot hold",
         header +
             R"({"time":"2300-01-01T00:00:00.000Z","event":"link_restored","port":"x"})"
             "\n" +
             received,
         1, 1, "line 2: bad link_restored event: \"time\" is not a UTC time"},
        {"a count of 2^64",
         header +
             R"({"time":"2026-12-15T10:15:02.123Z","event":"dropped","received":18446744073709551616,"other":0})"
             "\n" +
             received,
         1, 1, "line 2: bad dropped event: \"received\" is not a whole number in range"},
        {"no header", received + stopped, 0, 2, "line 1: no flight log header"},
        {"second header", header + received + header, 1, 1, "line 3: a second header, ignored"},
        {"empty file", "", 0, 0, "the file is empty"},
        {"blank lines", header + "\n  \n" + received, 1, 1, ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Five bytes at a time, so that line numbers and messages cannot depend on a line arriving
        // whole.
        const TReadBack back = parse(test.text, 5);
        EXPECT_EQ(back.headers.size(), test.headers);
        EXPECT_EQ(back.events.size(), test.events);
        if (test.problem.empty()) {
            EXPECT_TRUE(back.problems.empty()) << back.problems.front();
        } else {
            // Exactly one message: a damaged line must not set off further ones for the lines
            // after it.
            ASSERT_EQ(back.problems.size(), 1u);
            EXPECT_TRUE(back.problems[0].starts_with(test.problem)) << back.problems[0];
        }
    }
}

// No line of a log is longer than a header or an event can be: a longer one is skipped
// without being kept, and what follows it is read. (A line is judged as it gathers, chunk by
// chunk: one that ends within the chunk that would take it past the bound is still read.)
TEST(FlightLog, LinesTooLongToBeALogsAreSkipped)
{
    std::string received;
    AppendEvent(received, {kT0, TBytesReceived{"ADC 1 2 3\r\n"}});

    // The signature at its start makes this line count as a header, held to the smaller bound. It
    // passes the bound by 8192 bytes, two chunks of 4096, so the parser finds it too long before
    // its newline arrives.
    TReadBack headerless =
        parse(std::string(kFlightLogSignature) +
                  std::string(TFlightLogParser::kMostHeaderBytes + 8192, 'x') + "\n" + received,
              4096);
    EXPECT_TRUE(headerless.headers.empty());
    EXPECT_EQ(headerless.events.size(), 1u);
    // Only the first message is compared; the list may hold more, since this log ends up with no
    // header at all.
    ASSERT_FALSE(headerless.problems.empty());
    EXPECT_EQ(headerless.problems[0], "line 1: longer than a header can be (65536 bytes), skipped");

    std::string log = EncodeHeader(sampleHeader());
    // After a good header the bound is that of an event, 16 MiB. The line exceeds it by 2 MiB, two
    // of the chunks used below, so again the bound is passed while the line is still gathering.
    log += std::string(TFlightLogParser::kMostLineBytes + (2 << 20), 'y') + "\n" + received;
    TReadBack overlong = parse(log, 1 << 20);
    EXPECT_EQ(overlong.headers.size(), 1u);
    EXPECT_EQ(overlong.events.size(), 1u);
    EXPECT_EQ(
        overlong.problems,
        std::vector<std::string>{"line 2: longer than an event can be (16777216 bytes), skipped"});
}

// The pending "ADC 10" of the header and the first batch join into "ADC 1000 2000 3000". The
// unfinished "BARO 1" must be dropped when the link is restored, or the next line would read "BARO
// 1UCMAX 125". The written command must not reach the pipeline, though its bytes look like a line.
TEST(FlightLog, ReplayFeedsTheBatchesAndStartsAfreshWhereThePortReopened)
{
    TReceivePipeline pipeline;
    std::vector<std::string> lines;
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) { lines.push_back(line->bytes); });
    TFlightLogFeed feed(pipeline);
    feed.Header(sampleHeader());
    feed.Event({kT0, TBytesReceived{"00 2000 3000\r\nBARO 1"}});
    feed.Event({kT0, TLinkLost{"gone"}});
    feed.Event({kT0, TLinkRestored{"/dev/x"}});
    feed.Event({kT0, TCommandWritten{"UCMAX 1\r\n", ""}}); // sent, not received
    feed.Event({kT0 + 5ms, TBytesReceived{"UCMAX 125\r\n"}});
    EXPECT_EQ(lines, (std::vector<std::string>{"ADC 1000 2000 3000", "UCMAX 125"}));
    // The line carries the time of the logged batch, not the time of the replay.
    EXPECT_EQ(pipeline.Last()->receivedAt, kT0 + 5ms);
}

// The monotonic time of a replayed batch leaves out the clock's steps: the flight goes on at
// its pace while the labels follow the clock.
TEST(FlightLog, ReplayTakesTheClockStepsOutOfTheMonotonicTime)
{
    TReceivePipeline pipeline;
    std::vector<TReceivedLinePtr> lines;
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) { lines.push_back(line); });
    TFlightLogFeed feed(pipeline);
    feed.Header(sampleHeader());
    feed.Event({kT0, TBytesReceived{"UCMAX 1\r\n"}});
    // An event's time is read from the clock after the step: one second passes and the clock goes
    // back 20 s, so it shows kT0 - 19 s. The second step works alike: one more second gives -18 s,
    // and 3600 s are added.
    feed.Event({kT0 - 19s, TClockStepped{-20s}});
    feed.Event({kT0 - 19s, TBytesReceived{"UCMAX 2\r\n"}});
    feed.Event({kT0 + 3600s - 18s, TClockStepped{3600s}});
    feed.Event({kT0 + 3600s - 18s, TBytesReceived{"UCMAX 3\r\n"}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]->receivedAt, kT0 - 19s);
    // The labels differ by -19 s; taking out the step of -20 s leaves 1 s. For the next pair it is
    // 3601 s less 3600 s.
    EXPECT_EQ(lines[1]->monotonicAt - lines[0]->monotonicAt, 1s);
    EXPECT_EQ(lines[2]->monotonicAt - lines[1]->monotonicAt, 1s);
    EXPECT_EQ(lines[2]->receivedAt, kT0 + 3582s);
}

// The step is written in seconds with a fraction, and -20.003 has no exact binary form, so reading
// it back must still arrive at -20003 ms. The second step, 57 years of 365 days, is about the
// distance from 1970 to kT0.
TEST(FlightLog, ClockStepsReadBackToTheMillisecond)
{
    std::string log = EncodeHeader(sampleHeader());
    AppendEvent(log, {kT0, TClockStepped{-20003ms}});
    AppendEvent(log, {kT0, TClockStepped{std::chrono::hours(24 * 365 * 57)}});
    EXPECT_NE(log.find(R"("event":"clock_step","step_s":-20.003})"), std::string::npos) << log;
    const TReadBack back = parse(log, 7);
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(std::get<TClockStepped>(back.events[0].body).step, -20003ms);
    EXPECT_EQ(std::get<TClockStepped>(back.events[1].body).step, std::chrono::hours(24 * 365 * 57));
    // No number, a number far out of range, and a string in place of a number: each must cost the
    // event and give one message that names the field.
    for (const char* bad : {R"("step_s":null)", R"("step_s":1e300)", R"("step_s":"1")"}) {
        const std::string text = EncodeHeader(sampleHeader()) +
                                 R"({"time":"2026-12-15T10:15:02.123Z","event":"clock_step",)" +
                                 bad + "}\n";
        const TReadBack damaged = parse(text, 9);
        EXPECT_TRUE(damaged.events.empty()) << bad;
        ASSERT_EQ(damaged.problems.size(), 1u) << bad;
        EXPECT_TRUE(damaged.problems[0].starts_with("line 2: bad clock_step event: \"step_s\""))
            << damaged.problems[0];
    }
}

// The pipeline's own data encodes as the events it stands for.
TEST(FlightLog, LinesAndBytesFromThePipelineEncodeAsTheirEvents)
{
    // The length is given because the text holds a NUL, at which the constructor from a plain
    // literal would stop after 49 bytes. The three lines take 20, 26 and 7 bytes, 53 in all;
    // adjust the number when the text changes.
    const std::string bytes("ADC 1000 2000 3000\r\nBARO 101325 -2345 101300\r\nT\xb0 \x00x\r\n",
                            53);
    TReceivePipeline pipeline;
    std::vector<TReceivedLinePtr> lines;
    pipeline.SubscribeLines([&lines](const TReceivedLinePtr& line) { lines.push_back(line); });
    pipeline.Receive(bytes, kT0);
    ASSERT_EQ(lines.size(), 3u);
    for (const TReceivedLinePtr& line : lines) {
        TLineReceived event(*line);
        // AppendLineEvent takes the number as an argument of its own. Shifting it by 7 shows that
        // this argument is written and not the number held in the line.
        event.number += 7;
        std::string expected;
        AppendEvent(expected, {line->receivedAt, event});
        std::string got;
        // Must give the same text, byte for byte, as building the event and passing it to
        // AppendEvent; a change to the format of one path has to be made in the other.
        AppendLineEvent(got, *line, line->number + 7);
        EXPECT_EQ(got, expected);
    }
    std::string expected;
    AppendEvent(expected, {kT0, TBytesReceived{bytes}});
    std::string got;
    AppendReceivedEvent(got, kT0, bytes);
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace nolvar
