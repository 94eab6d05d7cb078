// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/AlarmRules.h"

#include "device/SysUtils.h"
#include "flight/FlightTexts.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace nolvar {

namespace {

// Decides when the alarms of a flight are raised and cleared. Received lines enter through Record,
// port events and written commands through their own methods, and Tick covers what passing time
// alone can bring about. Each of these returns the changes it caused, collected by Raise and
// Clear, which use the raised flags to report only real transitions. Noisy readings pass through
// holds, and separate raise and clear limits keep an alarm from flickering. Durations are measured
// on the monotonic clock, so setting the system clock does not disturb them.
double Seconds(TMonotonicClock::duration span) noexcept
{
    return std::chrono::duration<double>(span).count();
}

// Shifts both clocks by the same span, rounded to whole milliseconds, so the two halves of the
// stamp stay in step.
TReceiveStamp Later(const TReceiveStamp& at, double seconds)
{
    const auto span =
        std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    return {at.utc + span, at.monotonic + span};
}

std::string Volts(double volts)
{
    return Format("%1.2f V", {static_cast<long double>(volts)});
}

std::string Metres(double metres)
{
    return Format("%1.0f m", {static_cast<long double>(metres)});
}

// "1 min 30 s"
std::string Span(double seconds)
{
    const auto whole = static_cast<long long>(std::max(0.0, std::floor(seconds)));
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

// The running timer that ends next, at or after now: its name and end.
struct TNextEnd
{
    const char* name = nullptr;
    TReceiveStamp end;
};

// An end exactly at now still counts as next. When both timers end at the same moment the ascent
// timer wins, because only a strictly earlier end replaces the first.
std::optional<TNextEnd> NextTimerEnd(const TFlightPredictions& predictions,
                                     const TReceiveStamp& now)
{
    std::optional<TNextEnd> next;
    for (const auto& [name, end] : {std::pair{"ascent timer", predictions.ascentTimerEnd},
                                    std::pair{"descent timer", predictions.descentTimerEnd}}) {
        if (end && end->monotonic >= now.monotonic &&
            (!next || end->monotonic < next->end.monotonic)) {
            next = TNextEnd{name, *end};
        }
    }
    return next;
}

// An end exactly at now counts as passed, so at that moment a timer is both next and ended.
bool TimerEndPassed(const TFlightPredictions& predictions, const TReceiveStamp& now)
{
    for (const auto& end : {predictions.ascentTimerEnd, predictions.descentTimerEnd}) {
        if (end && end->monotonic <= now.monotonic) {
            return true;
        }
    }
    return false;
}

} // namespace

// Counts one reading. A single contrary reading starts the hold over, so the condition must last
// unbroken for both the required number of readings and the required time.
bool TAlarmRules::THold::Note(bool holds, const TReceiveStamp& at)
{
    if (!holds) {
        Reset();
        return false;
    }
    if (!since) {
        since = at;
    }
    ++readings;
    return Held(at);
}

// Asks without counting a reading, so it can also be called on a tick: once enough readings are
// in, the hold may be fulfilled by time alone.
bool TAlarmRules::THold::Held(const TReceiveStamp& now) const
{
    return since && readings >= kHoldReadings &&
           Seconds(now.monotonic - since->monotonic) >= kHoldSeconds;
}

// A repeated call while the alarm stands adds nothing, so the rules may call this at every
// reading. A disabled kind leaves its flag unset and can therefore still be raised after it is
// enabled, if its rule finds the condition then.
void TAlarmRules::Raise(std::vector<TAlarmChange>& changes, TAlarmKind kind,
                        const TReceiveStamp& at, std::string text)
{
    if (!FRaised[Index(kind)] && Enabled(kind)) {
        FRaised[Index(kind)] = true;
        changes.push_back({kind, true, at, std::move(text)});
    }
}

// Does nothing for a kind that is not raised, so callers need not check. It ignores the enabled
// setting on purpose: SetSettings clears kinds that have just been disabled.
void TAlarmRules::Clear(std::vector<TAlarmChange>& changes, TAlarmKind kind,
                        const TReceiveStamp& at)
{
    if (FRaised[Index(kind)]) {
        FRaised[Index(kind)] = false;
        changes.push_back({kind, false, at, {}});
    }
}

// The order matters: Supply refreshes the voltages and holds that Capacitor reads, Timers sets
// FTimerEnded before Phase asks whether a timer explains the descent, and Phase sets FDescended
// before Landing needs it.
std::vector<TAlarmChange> TAlarmRules::Record(const TReceivedLine& line,
                                              const TFlightValues& values,
                                              const TFlightPredictions& predictions)
{
    std::vector<TAlarmChange> changes;
    const TReceiveStamp now{line.receivedAt, line.monotonicAt};
    // Any line ends the silence, even one that could not be decoded, since it shows that the link
    // is alive.
    FHeardAt = now;
    Clear(changes, TAlarmKind::LinkSilent, now);
    if (line.decoded && line.kind == TLineKind::Supply) {
        Supply(changes, line);
    }
    if (line.decoded && line.kind == TLineKind::CutoffVoltage) {
        FUcMaxVolts = line.values.ucMaxVolts;
    }
    // Only lines that report a timer count as readings for the timer holds; other lines merely
    // bring the time forward.
    const bool timerLine = line.decoded && (line.kind == TLineKind::AscentTimer ||
                                            line.kind == TLineKind::DescentTimer);
    Timers(changes, now, predictions, timerLine);
    Capacitor(changes, now, predictions, false);
    if (line.decoded && line.kind == TLineKind::Barometer) {
        Phase(changes, line, values);
        Landing(changes, now, values);
    }
    return changes;
}

// With the default threshold of 7 V, 6.9 V feeds the low hold. A voltage from 7 V up to the
// hysteresis limit feeds neither hold and resets both, so the alarm stays as it was.
void TAlarmRules::Supply(std::vector<TAlarmChange>& changes, const TReceivedLine& line)
{
    const TReceiveStamp now{line.receivedAt, line.monotonicAt};
    const double battery = line.values.batteryVolts;
    const double threshold = Threshold(TAlarmKind::BatteryLow);
    if (FBatteryLow.Note(battery < threshold, now)) {
        Raise(changes, TAlarmKind::BatteryLow, now, "battery low: " + Volts(battery));
    }
    if (FBatteryRecovered.Note(battery >= threshold + kBatteryHysteresis, now)) {
        Clear(changes, TAlarmKind::BatteryLow, now);
    }
    FUcMaxVolts = line.values.ucMaxVolts;
    FCapacitorVolts = line.values.capacitorVolts;
    // Without a UC max there is no percentage to form, and the division would be by zero; the
    // holds then keep their earlier state. For example, 240 V of 300 V is 80 percent, below the
    // default 90.
    if (FUcMaxVolts > 0.0) {
        const double percent = FCapacitorVolts / FUcMaxVolts * 100.0;
        const double needed = Threshold(TAlarmKind::CapacitorNotCharged);
        FCapacitorLow.Note(percent < needed, now);
        FCapacitorCharged.Note(percent >= needed + kCapacitorHysteresis, now);
    }
}

// An empty `why` means that nothing needs the charge at present, so a low capacitor alone raises
// no alarm. The reason is either a fire command or a timer whose end is near.
void TAlarmRules::Capacitor(std::vector<TAlarmChange>& changes, const TReceiveStamp& now,
                            const TFlightPredictions& predictions, bool firing)
{
    // A fire command with the capacitor low raises at once; after it the capacitor runs
    // down by design, so only the moment of the command counts.
    std::string why;
    if (firing) {
        // Remembers the state at the moment of the command, so the discharge that follows cannot
        // make it look as if the cut had been fired on a low capacitor.
        FFiredLow = FCapacitorLow.Held(now);
        why = FFired + " sent";
    } else if (const auto next = NextTimerEnd(predictions, now);
               next && Seconds(next->end.monotonic - now.monotonic) <= kCapacitorNeededSeconds) {
        why = std::string(next->name) + " ends in " +
              Span(Seconds(next->end.monotonic - now.monotonic));
    }
    // Keeps the alarm of a low fire command standing for a while. Without this the next line or
    // tick, which has no reason of its own, would clear it at once.
    const bool fireRecent = FFiredLow && FFiredAt &&
                            Seconds(now.monotonic - FFiredAt->monotonic) < kCapacitorNeededSeconds;
    const TAlarmKind kind = TAlarmKind::CapacitorNotCharged;
    if (!Raised(kind) && !why.empty() && FCapacitorLow.Held(now)) {
        Raise(changes, kind, now,
              "capacitor not charged: " + Volts(FCapacitorVolts) + ", " +
                  Format("%1.0f%%",
                         {static_cast<long double>(FCapacitorVolts / FUcMaxVolts * 100.0)}) +
                  " of UC max " + Volts(FUcMaxVolts) + ", " + why);
    } else if (Raised(kind) && !firing &&
               ((why.empty() && !fireRecent) || FCapacitorCharged.Held(now))) {
        // Reached when no reason is left, or when the capacitor has held its charge even though a
        // timer is still about to end.
        Clear(changes, kind, now);
    }
}

void TAlarmRules::Timers(std::vector<TAlarmChange>& changes, const TReceiveStamp& now,
                         const TFlightPredictions& predictions, bool reading)
{
    // A timer ended when its end came: the device stops it at zero, so the end is known
    // from the lines before. One stopped well before its end (reset) did not end.
    const auto next = NextTimerEnd(predictions, now);
    // Remembers the end while the timer still runs, because the prediction may vanish once the
    // device stops. If it vanishes earlier than the tolerance allows, the timer was reset and the
    // end is forgotten. With an end at 100 s and a tolerance of 2 s, for example, vanishing at 97
    // s is a reset and at 99 s an end.
    if (next) {
        FTimerEndsAt = next->end.monotonic;
    } else if (FTimerEndsAt && now.monotonic < *FTimerEndsAt - kTimerEndTolerance) {
        FTimerEndsAt.reset();
    }
    if (TimerEndPassed(predictions, now) ||
        (FTimerEndsAt && now.monotonic >= *FTimerEndsAt - kTimerEndTolerance)) {
        // Stays set on later calls, so a descent that begins some time after the timer's end still
        // counts as explained.
        FTimerEnded = true;
    }
    const bool soon =
        next && Seconds(next->end.monotonic - now.monotonic) <= Threshold(TAlarmKind::TimerEnding);
    const TAlarmKind kind = TAlarmKind::TimerEnding;
    // Ticks and other lines bring no new timer reading, and counting them would fulfil the hold on
    // the strength of a single timer line.
    if (reading) {
        FTimerSoon.Note(soon, now);
        FTimerNotSoon.Note(!soon, now);
    }
    // `soon` is true only if there is a next end, which is what makes `next->name` valid below.
    if (!Raised(kind) && soon && FTimerSoon.Held(now)) {
        Raise(changes, kind, now,
              "timer ending: " + std::string(next->name) + " ends " + UtcClockText(next->end.utc) +
                  " UTC");
    } else if (Raised(kind) && (!next || FTimerNotSoon.Held(now))) {
        Clear(changes, kind, now); // it ended, or stopped running
    }
}

void TAlarmRules::Phase(std::vector<TAlarmChange>& changes, const TReceivedLine& line,
                        const TFlightValues& values)
{
    const TReceiveStamp now{line.receivedAt, line.monotonicAt};
    const TFlightPhase phase = values.Phase();
    const TAlarmKind kind = TAlarmKind::UnexpectedDescent;
    // Tested only at the reading where the phase turns to descent, against the phase of the
    // reading before. A descent that passes this test without an alarm is not judged again while
    // it lasts.
    if (phase == TFlightPhase::Descent && FPhase != TFlightPhase::Descent && FAscended) {
        const double altitude = values.Altitude().value_or(0.0);
        // An unknown launch altitude gives a height of 0, which exceeds no threshold of 0 or more.
        // At 12000 m with the launch at 300 m, the height is 11700 m.
        const double above = altitude - values.LaunchAltitude().value_or(altitude);
        const bool fired =
            FFiredAt && Seconds(now.monotonic - FFiredAt->monotonic) <= kFireExplainsSeconds;
        if (above > Threshold(kind) && !fired && !FTimerEnded) {
            Raise(changes, kind, now,
                  "unexpected descent: at " + Metres(altitude) + ", " + Metres(above) +
                      " above the launch, with no cut sent and no timer ended");
        }
    } else if (phase != TFlightPhase::Descent) {
        Clear(changes, kind, now);
    }
    // Updated after the test above, which needs the previous phase. A descent counts for the
    // landing rule only after an ascent, so a payload resting on the ground before launch is not
    // reported as landed.
    FAscended = FAscended || phase == TFlightPhase::Ascent;
    FDescended = FDescended || (FAscended && phase == TFlightPhase::Descent);
    FPhase = phase;
}

void TAlarmRules::Landing(std::vector<TAlarmChange>& changes, const TReceiveStamp& at,
                          const TFlightValues& values)
{
    const auto altitude = values.Altitude();
    if (!altitude) {
        return;
    }
    // Collected in every phase, so the window is already filled when the descent begins.
    FRecentAltitudes.push_back({at.monotonic, *altitude});
    // Keep the window's first reading at or before its start, so it spans the whole minute.
    while (FRecentAltitudes.size() > 1 &&
           Seconds(at.monotonic - FRecentAltitudes[1].at) >= kLandedSeconds) {
        FRecentAltitudes.pop_front();
    }
    const TAlarmKind kind = TAlarmKind::Landed;
    // Until the window spans the full time, a small spread proves nothing, and an alarm already
    // raised is left alone.
    if (!FDescended || FRecentAltitudes.size() < static_cast<std::size_t>(kHoldReadings) ||
        Seconds(at.monotonic - FRecentAltitudes.front().at) < kLandedSeconds) {
        return;
    }
    const auto [lowest, highest] = std::minmax_element(
        FRecentAltitudes.begin(), FRecentAltitudes.end(),
        [](const TAltitudeAt& a, const TAltitudeAt& b) { return a.altitude < b.altitude; });
    // Compares the extremes of the whole window, not its ends. With the default 100 m, a spread of
    // 80 m raises the alarm; one just above 100 m changes nothing until it also exceeds the
    // hysteresis.
    const double spread = highest->altitude - lowest->altitude;
    if (spread <= Threshold(kind)) {
        Raise(changes, kind, at, "landed: at " + Metres(*altitude) + ", still for 1 min");
    } else if (spread > Threshold(kind) + kLandedHysteresis) {
        Clear(changes, kind, at);
    }
}

void TAlarmRules::Silence(std::vector<TAlarmChange>& changes, const TReceiveStamp& now)
{
    const TAlarmKind kind = TAlarmKind::LinkSilent;
    const double threshold = Threshold(kind);
    if (FPortOpen && FHeardAt && Seconds(now.monotonic - FHeardAt->monotonic) >= threshold) {
        // Dated when the threshold was reached, not when the tick noticed it: with the last line
        // at 12:00:00 and 15 s allowed, a tick at 12:00:16 raises the alarm as of 12:00:15.
        Raise(changes, kind, Later(*FHeardAt, threshold),
              "link silent: no line for " + Format("%1.0f", {static_cast<long double>(threshold)}) +
                  " s");
    }
}

std::vector<TAlarmChange> TAlarmRules::PortOpened(const TReceiveStamp& at)
{
    std::vector<TAlarmChange> changes;
    FPortOpen = true;
    // Starts the silence count at the opening; otherwise a line from before the interruption could
    // raise the alarm immediately.
    FHeardAt = at;
    Clear(changes, TAlarmKind::LinkLost, at);
    return changes;
}

std::vector<TAlarmChange> TAlarmRules::LinkLost(const TReceiveStamp& at, std::string_view reason)
{
    std::vector<TAlarmChange> changes;
    // Also stops the silence rule, so a lost port is not reported as silent too.
    FPortOpen = false;
    Clear(changes, TAlarmKind::LinkSilent, at); // lost, which says more
    Raise(changes, TAlarmKind::LinkLost, at, "link lost: " + std::string(reason));
    return changes;
}

std::vector<TAlarmChange> TAlarmRules::LinkRestored(const TReceiveStamp& at)
{
    return PortOpened(at);
}

// A deliberate closing raises nothing and withdraws both link alarms.
std::vector<TAlarmChange> TAlarmRules::PortClosed(const TReceiveStamp& at)
{
    std::vector<TAlarmChange> changes;
    FPortOpen = false;
    Clear(changes, TAlarmKind::LinkSilent, at);
    Clear(changes, TAlarmKind::LinkLost, at);
    return changes;
}

std::vector<TAlarmChange> TAlarmRules::CommandWritten(const TReceiveStamp& at,
                                                      std::string_view bytes,
                                                      const TFlightPredictions& predictions)
{
    std::vector<TAlarmChange> changes;
    for (const std::string_view fire : {"FIREascent", "FIREdescent"}) {
        // Compares the text before the first carriage return, or all of it if there is none. The
        // match is exact, so a longer command that merely begins this way does not count as
        // firing.
        if (bytes.substr(0, bytes.find('\r')) == fire) {
            FFiredAt = at;
            // Set before Capacitor runs, which puts this name into the alarm's text.
            FFired = fire;
            Capacitor(changes, at, predictions, true);
        }
    }
    return changes;
}

// Silence can be noticed only here, since by definition no line arrives to trigger it.
std::vector<TAlarmChange> TAlarmRules::Tick(const TReceiveStamp& now,
                                            const TFlightPredictions& predictions)
{
    std::vector<TAlarmChange> changes;
    Silence(changes, now);
    Timers(changes, now, predictions, false);
    Capacitor(changes, now, predictions, false);
    return changes;
}

std::vector<TAlarmChange> TAlarmRules::SetSettings(const TAlarmSettings& settings,
                                                   const TReceiveStamp& at)
{
    std::vector<TAlarmChange> changes;
    // Stored before the loop, which reads the new switches. Enabling a kind raises nothing here;
    // its rule decides at a later call.
    FSettings = settings;
    for (std::size_t i = 0; i < kAlarmKindCount; ++i) {
        if (!FSettings.kinds[i].enabled) {
            Clear(changes, static_cast<TAlarmKind>(i), at);
        }
    }
    return changes;
}

} // namespace nolvar
