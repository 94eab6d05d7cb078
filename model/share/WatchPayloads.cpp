// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/WatchPayloads.h"

#include "json/IsoTime.h"

namespace nolvar {

namespace {

// Adds the flight watch's results to the MQTT payloads: predictions become further members of a
// flight object that the caller has begun, and alarms become a payload of their own. A missing
// time is written as null rather than left out, so readers find the same members each time.
void Time(TJsonWriter& object, std::string_view name, const std::optional<TReceiveTime>& at)
{
    if (at) {
        object.Text(name, IsoTime(*at));
    } else {
        object.Null(name);
    }
}

// Keeps only the UTC half of the stamp, as the monotonic reading has no meaning outside this
// process.
std::optional<TReceiveTime> Utc(const std::optional<TReceiveStamp>& at)
{
    return at ? std::optional(at->utc) : std::nullopt;
}

} // namespace

// Call this before the flight object is nested in the telemetry, because nesting copies its text.
void AddPredictions(TJsonWriter& flight, const TFlightPredictions& predictions)
{
    if (predictions.timeToLandingSeconds) {
        flight.Number("timeToLandingSeconds", *predictions.timeToLandingSeconds);
    } else {
        flight.Null("timeToLandingSeconds");
    }
    Time(flight, "landingTime", predictions.landingTime);
    Time(flight, "ascentTimerEndTime", Utc(predictions.ascentTimerEnd));
    Time(flight, "descentTimerEndTime", Utc(predictions.descentTimerEnd));
}

// Neither sorts nor filters: the caller passes only uncleared alarms, newest first.
std::string AlarmsPayload(TReceiveTime at, const std::vector<TAlarm>& active)
{
    std::vector<TJsonWriter> alarms;
    alarms.reserve(active.size());
    for (const TAlarm& alarm : active) {
        TJsonWriter object;
        object.Text("kind", AlarmKindKey(alarm.kind))
            .Text("state", AlarmStateName(alarm.state))
            .Text("text", alarm.text)
            .Text("since", IsoTime(alarm.raised.utc));
        alarms.push_back(std::move(object));
    }
    TJsonWriter payload;
    payload.Text("time", IsoTime(at)).Objects("active", alarms);
    return payload.Json();
}

} // namespace nolvar
