// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FlightWatch.h"

#include "device/SysUtils.h"

#include <algorithm>

namespace nolvar {

namespace {

// The level of a "SETPRESSURE <value>" command line, in hPa; nothing for any other line.
std::optional<double> SetLevelOf(std::string_view bytes)
{
    static constexpr std::string_view kKeyword = "SETPRESSURE ";
    // The keyword ends with a space, so a line that also ends with a carriage return has at least
    // 13 characters and the length below cannot wrap. "SETPRESSURE 900\r" has 16, which leaves the
    // 3 of "900".
    if (!bytes.starts_with(kKeyword) || !bytes.ends_with('\r')) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    if (!TryStrToInt(bytes.substr(kKeyword.size(), bytes.size() - kKeyword.size() - 1), value)) {
        return std::nullopt;
    }
    return static_cast<double>(value);
}

} // namespace

std::string_view TFlightWatch::EventName(TAlarmEvent event) noexcept
{
    switch (event) {
    case TAlarmEvent::Raised:
        break;
    case TAlarmEvent::Acknowledged:
        return "acknowledged";
    case TAlarmEvent::Cleared:
        return "cleared";
    }
    return "raised";
}

TFlightWatch::TFlightWatch(TFlight& flight, const TAlarmSettings& settings)
    : FFlight(flight), FRules(settings)
{
    // Both callbacks capture this, so their ids are kept for the destructor to remove; the flight
    // would otherwise call into a destroyed watch.
    FUpdates = FFlight.Subscribe(
        [this](const TReceivedLinePtr& line, const TSeriesUpdate& points) { Take(line, points); });
    FResets = FFlight.SubscribeResets([this] { Restart(); });
}

TFlightWatch::~TFlightWatch()
{
    FFlight.Unsubscribe(FUpdates);
    FFlight.Unsubscribe(FResets);
}

// The order matters: the timers feed the predictions, the rules read the predictions, and
// listeners hear last, when all of it follows the line.
void TFlightWatch::Take(const TReceivedLinePtr& line, const TSeriesUpdate& points)
{
    const TReceiveStamp now{line->receivedAt, line->monotonicAt};
    // A timer line that did not decode leaves the last good countdown and its time in place, so
    // that timer's predicted end still stands.
    if (line->decoded && line->kind == TLineKind::AscentTimer) {
        FTimers.ascent = line->values.ascentTimer;
        FTimers.ascentAt = now;
    } else if (line->decoded && line->kind == TLineKind::DescentTimer) {
        FTimers.descent = line->values.descentTimer;
        FTimers.descentAt = now;
    }
    FPredictions = Predict(FFlight.Values(), FTimers, now);
    Apply(FRules.Record(*line, FFlight.Values(), FPredictions));
    FUpdateListeners.NotifyThenThrow(line, points);
}

void TFlightWatch::Restart()
{
    // The settings outlive the flight; holds, raised flags and phase start afresh. Alarms still
    // open are dropped without a Cleared event, so listeners must take the reset as the end of
    // them.
    FRules = TAlarmRules(FRules.Settings());
    FTimers = {};
    FPredictions = {};
    FAlarms.clear();
    FNextAlarmId = 1;
    FResetListeners.NotifyThenThrow();
}

void TFlightWatch::PortOpened(const TReceiveStamp& at)
{
    Apply(FRules.PortOpened(at));
}

void TFlightWatch::LinkLost(const TReceiveStamp& at, std::string_view reason)
{
    Apply(FRules.LinkLost(at, reason));
}

void TFlightWatch::LinkRestored(const TReceiveStamp& at)
{
    Apply(FRules.LinkRestored(at));
}

void TFlightWatch::PortClosed(const TReceiveStamp& at)
{
    Apply(FRules.PortClosed(at));
}

void TFlightWatch::CommandWritten(const TReceiveStamp& at, std::string_view bytes, bool written)
{
    if (!written) {
        return;
    }
    if (const auto level = SetLevelOf(bytes)) {
        FTimers.setLevelHpa = level;
        // Keeps the newest line's time rather than the command's, since the "in ..." texts count
        // from it. Done before the rules run, so they see the new level.
        FPredictions = Predict(FFlight.Values(), FTimers, FPredictions.now);
    }
    Apply(FRules.CommandWritten(at, bytes, FPredictions));
}

void TFlightWatch::Tick(const TReceiveStamp& now)
{
    // The predictions are not worked out again here; the rules compare the new moment with those
    // of the last update.
    Apply(FRules.Tick(now, FPredictions));
}

void TFlightWatch::Acknowledge(const TReceiveStamp& at)
{
    for (TAlarm& alarm : FAlarms) {
        // Only active alarms change, so a second call tells nothing and keeps the time of the
        // first acknowledgement.
        if (alarm.state == TAlarmState::Active) {
            alarm.state = TAlarmState::Acknowledged;
            alarm.acknowledged = at;
            Tell(alarm, TAlarmEvent::Acknowledged);
        }
    }
}

void TFlightWatch::SetSettings(const TAlarmSettings& settings, const TReceiveStamp& at)
{
    Apply(FRules.SetSettings(settings, at));
}

std::vector<TAlarm> TFlightWatch::Active() const
{
    std::vector<TAlarm> active;
    for (auto alarm = FAlarms.rbegin(); alarm != FAlarms.rend(); ++alarm) {
        if (alarm->state != TAlarmState::Cleared) {
            active.push_back(*alarm);
        }
    }
    return active;
}

bool TFlightWatch::Unacknowledged() const noexcept
{
    return std::any_of(FAlarms.begin(), FAlarms.end(),
                       [](const TAlarm& alarm) { return alarm.state == TAlarmState::Active; });
}

// Takes the changes in the order the rules gave them, so a clear followed by a raise of the same
// kind closes the old alarm and opens a new one.
void TFlightWatch::Apply(const std::vector<TAlarmChange>& changes)
{
    for (const TAlarmChange& change : changes) {
        if (change.raise) {
            // Makes room before adding, so the list never exceeds kMostAlarms. The oldest cleared
            // alarm goes first; only when none is cleared does the oldest open one go, without an
            // event.
            if (FAlarms.size() >= kMostAlarms) {
                const auto cleared =
                    std::find_if(FAlarms.begin(), FAlarms.end(),
                                 [](const TAlarm& a) { return a.state == TAlarmState::Cleared; });
                FAlarms.erase(cleared != FAlarms.end() ? cleared : FAlarms.begin());
            }
            // Ids count up with each raise and are not reused after an erase, so within a flight
            // an id names one alarm.
            FAlarms.push_back({FNextAlarmId++, change.kind, TAlarmState::Active, change.text,
                               change.at, std::nullopt, std::nullopt});
            Tell(FAlarms.back(), TAlarmEvent::Raised);
            continue;
        }
        // Searches from the newest back, past cleared alarms of the same kind, which stay as
        // history. With no open alarm of the kind, the change does nothing.
        for (auto alarm = FAlarms.rbegin(); alarm != FAlarms.rend(); ++alarm) {
            if (alarm->kind == change.kind && alarm->state != TAlarmState::Cleared) {
                alarm->state = TAlarmState::Cleared;
                alarm->cleared = change.at;
                Tell(*alarm, TAlarmEvent::Cleared);
                // Leaving at once also means the iterator is not used after Tell, whose listeners
                // may have changed the list.
                break;
            }
        }
    }
}

void TFlightWatch::Tell(const TAlarm& alarm, TAlarmEvent event)
{
    // A copy: a listener may change the list the alarm is in (a raise may move it).
    const TAlarm copy = alarm; // NOLINT(performance-unnecessary-copy-initialization)
    FAlarmListeners.NotifyThenThrow(copy, event);
}

TSubscription TFlightWatch::Subscribe(TUpdateListener listener)
{
    // The three kinds of listener draw ids from one counter, so an id belongs to a single list.
    return FUpdateListeners.Add(FNextId++, std::move(listener));
}

TSubscription TFlightWatch::SubscribeAlarms(TAlarmListener listener)
{
    return FAlarmListeners.Add(FNextId++, std::move(listener));
}

TSubscription TFlightWatch::SubscribeResets(TResetListener listener)
{
    return FResetListeners.Add(FNextId++, std::move(listener));
}

// The caller need not say which kind of subscription it holds: the id is tried in all three lists
// and can match in only one.
void TFlightWatch::Unsubscribe(TSubscription subscription) noexcept
{
    FUpdateListeners.Remove(subscription);
    FAlarmListeners.Remove(subscription);
    FResetListeners.Remove(subscription);
}

} // namespace nolvar
