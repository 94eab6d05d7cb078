// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttMessages.h"

#include "share/MqttPayloads.h"

namespace nolvar {

namespace {

constexpr int kEventQos = 1;

} // namespace

TMqttMessages::TMqttMessages(std::string_view topicPrefix)
    : FTelemetry(MqttTopic(topicPrefix, TMqttTopic::Telemetry)),
      FLine(MqttTopic(topicPrefix, TMqttTopic::Line)),
      FCommand(MqttTopic(topicPrefix, TMqttTopic::Command)),
      FStatus(MqttTopic(topicPrefix, TMqttTopic::Status))
{}

TMqttMessage TMqttMessages::Line(const TReceivedLine& line) const
{
    return {FLine, LinePayload(line), 0, false, true};
}

std::optional<TMqttMessage> TMqttMessages::Telemetry(const TReceivedLine& line,
                                                     const TFlightValues& flight) const
{
    if (!line.decoded) {
        return std::nullopt;
    }
    TJsonWriter telemetry = TelemetryObject(line);
    telemetry.Object("flight", FlightObject(flight));
    return TMqttMessage{FTelemetry, telemetry.Json(), 0, true, true};
}

TMqttMessage TMqttMessages::Command(TReceiveTime at, std::string_view bytes,
                                    std::string_view error) const
{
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

TMqttMessage TMqttMessages::LinkClosed(TReceiveTime at, std::string_view reason) const
{
    return {FStatus, LinkClosedPayload(at, reason), kEventQos, false, false};
}

} // namespace nolvar
