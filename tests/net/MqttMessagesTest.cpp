// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttMessages.h"

#include <gtest/gtest.h>

namespace nolvar {
namespace {

// Which topic, QoS, retain flag and drop rule each kind of message gets.
TEST(TMqttMessages, TopicQosRetainAndDropRulePerKind)
{
    const TMqttMessages messages("team/gs");
    const TFlightValues flight;
    TReceivePipeline pipeline;
    pipeline.Receive("UCMAX 125\r\n", TReceiveClock::now());
    // Copied at once, because Last() refers to the second line after the next Receive.
    const TReceivedLine decoded = *pipeline.Last();
    pipeline.Receive("FireAscent done\r\n", TReceiveClock::now());
    // This text decodes to no values, which makes it the counterpart to the UCMAX line in the
    // telemetry check below.
    const TReceivedLine shownOnly = *pipeline.Last();
    const auto now = TReceiveClock::now();
    const TFlightPredictions predictions;
    TFlightHistory history;
    THistoryValues values;
    values.altitudeMetres = 1234.5;
    history.Add(now, values);

    // Telemetry and history are retained and may be dropped, since a newer message replaces them.
    // Commands and status use QoS 1 and must not be dropped. Alarms combine QoS 1 with retain, so
    // a late follower still learns the current ones.
    const struct
    {
        TMqttMessage message;
        const char* topic;
        int qos;
        bool retain;
        bool droppable;
    } cases[] = {
        {messages.Line(decoded), "team/gs/line", 0, false, true},
        {*messages.Telemetry(decoded, flight, predictions), "team/gs/telemetry", 0, true, true},
        {messages.Command(now, "FIREascent\r", ""), "team/gs/command", 1, false, false},
        {messages.LinkLost(now, "gone"), "team/gs/status", 1, false, false},
        {messages.LinkRestored(now, "/dev/ttyUSB0"), "team/gs/status", 1, false, false},
        {messages.History(history), "team/gs/history", 0, true, true},
        {messages.Alarms(now, {}), "team/gs/alarms", 1, true, false},
        {messages.LinkClosed(now, "replay"), "team/gs/status", 1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.topic, c.topic);
        EXPECT_EQ(c.message.qos, c.qos) << c.topic;
        EXPECT_EQ(c.message.retain, c.retain) << c.topic;
        EXPECT_EQ(c.message.droppable, c.droppable) << c.topic;
    }
    // A line that was merely shown yields no telemetry, so callers have to test the optional
    // before using it.
    EXPECT_FALSE(messages.Telemetry(shownOnly, flight, predictions).has_value());
    const std::string telemetry = messages.Telemetry(decoded, flight, predictions)->payload;
    EXPECT_NE(telemetry.find(R"(,"flight":{"altitudeMetres":)"), std::string::npos);
    // Default predictions appear as explicit nulls and not as absent keys. The closing braces in
    // the pattern pin these fields to the end of the payload.
    EXPECT_NE(telemetry.find(R"("burstTime":null,"timeToLandingSeconds":null,"landingTime":null,)"
                             R"("ascentTimerEndTime":null,"descentTimerEndTime":null}})"),
              std::string::npos)
        << telemetry;
    EXPECT_NE(messages.Line(shownOnly).payload.find("\"text\":\"FireAscent done\""),
              std::string::npos);
    // The history payload is the history's own JSON, with nothing wrapped around it.
    EXPECT_EQ(messages.History(history).payload, history.Json());
}

} // namespace
} // namespace nolvar
