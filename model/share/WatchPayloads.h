// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the flight watch shares over MQTT: its predictions as members of the telemetry's
// "flight" object, and the alarms that have not cleared on their own retained topic.

#include "ReceiveTime.h"
#include "share/MqttPayloads.h"
#include "watch/Alarm.h"
#include "watch/FlightPredictions.h"

#include <string>
#include <vector>

namespace nolvar {

// "timeToLandingSeconds", "landingTime", "ascentTimerEndTime" and "descentTimerEndTime":
// null where there is no prediction.
void AddPredictions(TJsonWriter& flight, const TFlightPredictions& predictions);

// {"time", "active": [{"kind" (AlarmKindKey's), "state" ("active" or "acknowledged"),
// "text", "since" (when it was raised)}, ...]}, the newest alarm first; an empty list when
// none is active.
std::string AlarmsPayload(TReceiveTime at, const std::vector<TAlarm>& active);

} // namespace nolvar
