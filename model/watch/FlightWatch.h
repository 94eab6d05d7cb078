// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The flight watch: what the station works out for the operator beyond the flight values.
// It listens to the flight (Flight.h) and hears from the window (or a replay) what happens
// to the link and which commands went out; from these it keeps the predictions current
// (FlightPredictions.h) and the flight's alarms (AlarmRules.h say when), each raised,
// acknowledged and cleared at most once. A new flight (a replay) starts a new list.
//
// Its clock is the stamps it is given: the records', the link events' and the ticks'. The
// window ticks it every second with the present moment; a replay with its recorded moments,
// so a replay raises the same alarms at the same flight times as the live session did.

#include "Listeners.h"
#include "flight/Flight.h"
#include "watch/Alarm.h"
#include "watch/AlarmRules.h"
#include "watch/FlightPredictions.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace nolvar {

class TFlightWatch
{
public:
    enum class TAlarmEvent
    {
        Raised,
        Acknowledged,
        Cleared,
    };
    // "raised", "acknowledged", "cleared": the event's name in the flight log.
    static std::string_view EventName(TAlarmEvent event) noexcept;

    using TAlarmListener = std::function<void(const TAlarm& alarm, TAlarmEvent event)>;
    // After a record was taken in, once the predictions and alarms follow it.
    using TUpdateListener = TFlight::TUpdateListener;
    using TResetListener = TFlight::TResetListener;

    // The oldest cleared alarms go beyond this many.
    static constexpr std::size_t kMostAlarms = 1000;

    // Listens to the flight from here to the end; the flight must outlive the watch.
    explicit TFlightWatch(TFlight& flight, const TAlarmSettings& settings = {});
    ~TFlightWatch();
    TFlightWatch(const TFlightWatch&) = delete;
    TFlightWatch& operator=(const TFlightWatch&) = delete;

    // What happens to the link. PortClosed: closed on purpose (a replay, the program ending).
    void PortOpened(const TReceiveStamp& at);
    void LinkLost(const TReceiveStamp& at, std::string_view reason);
    void LinkRestored(const TReceiveStamp& at);
    void PortClosed(const TReceiveStamp& at);
    // A command line written to the port (its bytes with the carriage return); written is
    // false when the write failed, and then it counts for nothing.
    void CommandWritten(const TReceiveStamp& at, std::string_view bytes, bool written);
    // The time now, with no line since the last record.
    void Tick(const TReceiveStamp& now);
    // The operator has seen every active alarm: they stay until they clear, silently.
    void Acknowledge(const TReceiveStamp& at);
    void SetSettings(const TAlarmSettings& settings, const TReceiveStamp& at);

    const TAlarmSettings& Settings() const noexcept { return FRules.Settings(); }
    const TFlightPredictions& Predictions() const noexcept { return FPredictions; }
    // Every alarm of the flight, the oldest first.
    const std::vector<TAlarm>& Alarms() const noexcept { return FAlarms; }
    // Those not cleared, the newest first.
    std::vector<TAlarm> Active() const;
    // Active and not acknowledged.
    bool Unacknowledged() const noexcept;

    TSubscription Subscribe(TUpdateListener listener);
    TSubscription SubscribeAlarms(TAlarmListener listener);
    TSubscription SubscribeResets(TResetListener listener);
    void Unsubscribe(TSubscription subscription) noexcept;

private:
    void Take(const TReceivedLinePtr& line, const TSeriesUpdate& points);
    void Restart();
    void Apply(const std::vector<TAlarmChange>& changes);
    void Tell(const TAlarm& alarm, TAlarmEvent event);

    TFlight& FFlight;
    TAlarmRules FRules;
    TWatchedTimers FTimers;
    TFlightPredictions FPredictions;
    std::vector<TAlarm> FAlarms;
    std::uint64_t FNextAlarmId = 1;
    TListeners<const TReceivedLinePtr&, const TSeriesUpdate&> FUpdateListeners;
    TListeners<const TAlarm&, TAlarmEvent> FAlarmListeners;
    TListeners<> FResetListeners;
    TSubscription FNextId = 1;
    TSubscription FUpdates = 0;
    TSubscription FResets = 0;
};

} // namespace nolvar
