// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MqttOutbox.h"
#include "ReceivePipeline.h"
#include "flight/FlightValues.h"
#include "share/FlightHistory.h"
#include "watch/Alarm.h"
#include "watch/FlightPredictions.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar {

// The messages of a flight under one topic prefix: which topic each goes to, its QoS,
// whether the broker retains it and whether a full outbox may drop it. The payloads are
// MqttPayloads.h's.
class TMqttMessages
{
public:
    explicit TMqttMessages(std::string_view topicPrefix);

    // Every received line: QoS 0, not retained, droppable.
    TMqttMessage Line(const TReceivedLine& line) const;
    // The telemetry of a decoded line, with the flight values and the predictions after it
    // as its "flight" member (none for other lines): QoS 0, retained, droppable.
    std::optional<TMqttMessage> Telemetry(const TReceivedLine& line, const TFlightValues& flight,
                                          const TFlightPredictions& predictions) const;
    // A command written, or failed with error: QoS 1, never dropped.
    TMqttMessage Command(TReceiveTime at, std::string_view bytes, std::string_view error) const;
    // The serial link's events on the status topic: QoS 1, not retained (the retained
    // status stays "online"), never dropped.
    TMqttMessage LinkLost(TReceiveTime at, std::string_view reason) const;
    TMqttMessage LinkRestored(TReceiveTime at, std::string_view port) const;
    // The flight so far: QoS 0, retained, droppable (the next one says it all again).
    TMqttMessage History(const TFlightHistory& history) const;
    // The alarms not cleared, after every change: QoS 1, retained, never dropped.
    TMqttMessage Alarms(TReceiveTime at, const std::vector<TAlarm>& active) const;
    TMqttMessage LinkClosed(TReceiveTime at, std::string_view reason) const;

private:
    std::string FTelemetry;
    std::string FLine;
    std::string FCommand;
    std::string FStatus;
    std::string FHistory;
    std::string FAlarms;
};

} // namespace nolvar
