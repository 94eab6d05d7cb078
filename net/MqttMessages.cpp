// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttMessages.h"

#include "share/MqttPayloads.h"
#include "share/WatchPayloads.h"

namespace nolvar {

namespace {

// Pairs each payload with a topic and its delivery flags. The constructor builds the topics once
// from the prefix; the methods are const and only read them, so a call leaves nothing behind for
// the next. The last three values of each message are QoS, retain and droppable, in TMqttMessage's
// order. Whatever may be dropped goes with QoS 0, the rest with this one.
constexpr int kEventQos = 1;

} // namespace

TMqttMessages::TMqttMessages(std::string_view topicPrefix)
    : FTelemetry(MqttTopic(topicPrefix, TMqttTopic::Telemetry)),
      FLine(MqttTopic(topicPrefix, TMqttTopic::Line)),
      FCommand(MqttTopic(topicPrefix, TMqttTopic::Command)),
      FStatus(MqttTopic(topicPrefix, TMqttTopic::Status)),
      FHistory(MqttTopic(topicPrefix, TMqttTopic::History)),
      FAlarms(MqttTopic(topicPrefix, TMqttTopic::Alarms))
{}

TMqttMessage TMqttMessages::Line(const TReceivedLine& line) const
{
    return {FLine, LinePayload(line), 0, false, true};
}

std::optional<TMqttMessage> TMqttMessages::Telemetry(const TReceivedLine& line,
                                                     const TFlightValues& flight,
                                                     const TFlightPredictions& predictions) const
{
    if (!line.decoded) {
        return std::nullopt;
    }
    TJsonWriter telemetry = TelemetryObject(line);
    TJsonWriter values = FlightObject(flight);
    // Added before the object is nested, so that values and predictions share one "flight" member.
    AddPredictions(values, predictions);
    telemetry.Object("flight", values);
    return TMqttMessage{FTelemetry, telemetry.Json(), 0, true, true};
}

TMqttMessage TMqttMessages::Command(TReceiveTime at, std::string_view bytes,
                                    std::string_view error) const
{
    // A failed command takes the same topic and flags as a written one; only the payload tells
    // them apart.
    return {FCommand, CommandPayload(at, bytes, error), kEventQos, false, false};
}

TMqttMessage TMqttMessages::LinkLost(TReceiveTime at, std::string_view reason) const
{
    return {FStatus, LinkLostPayload(at, reason), kEventQos, false, false};
}

TMqttMessage TMqttMessages::LinkRestored(TReceiveTime at, std::string_view port) const
{
    return {FStatus, LinkRestoredPayload(at, port), kEventQos, false, false};
}

TMqttMessage TMqttMessages::History(const TFlightHistory& history) const
{
    return {FHistory, history.Json(), 0, true, true};
}

TMqttMessage TMqttMessages::Alarms(TReceiveTime at, const std::vector<TAlarm>& active) const
{
    // An empty list is sent as well: without it the broker would go on handing new subscribers the
    // last alarms.
    return {FAlarms, AlarmsPayload(at, active), kEventQos, true, false};
}

TMqttMessage TMqttMessages::LinkClosed(TReceiveTime at, std::string_view reason) const
{
    // Retaining this would replace the connection state that the broker holds on the status topic.
    return {FStatus, LinkClosedPayload(at, reason), kEventQos, false, false};
}

} // namespace nolvar
