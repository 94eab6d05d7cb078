// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// When each kind of alarm is raised and when it clears, from what the station sees: the
// records with the flight values and predictions, the link's events, the commands written
// and the passing of time. No false alarm from one reading: a condition on readings holds
// for kHoldSeconds and kHoldReadings before it raises, and clears with hysteresis the same
// way. Alarms that need a flight arm only after the phase they need. Every moment is the
// monotonic time of a stamp, so a replay raises the same alarms at the same flight times.

#include "ReceivePipeline.h"
#include "flight/FlightValues.h"
#include "watch/Alarm.h"
#include "watch/FlightPredictions.h"

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar {

// A kind's alarm should be raised (with its text) or cleared, at a moment.
struct TAlarmChange
{
    TAlarmKind kind = TAlarmKind::LinkLost;
    bool raise = true;
    TReceiveStamp at;
    std::string text; // of a raise
};

class TAlarmRules
{
public:
    static constexpr double kHoldSeconds = 5.0;
    static constexpr int kHoldReadings = 3;
    // Above the threshold by this much, the battery counts as recovered (V).
    static constexpr double kBatteryHysteresis = 0.2;
    static constexpr double kCapacitorHysteresis = 2.0; // percent of UC max
    // A timer ending within this many seconds, or a fire command sent within as many
    // before, needs a charged capacitor.
    static constexpr double kCapacitorNeededSeconds = 120.0;
    // A descent within this many seconds of a fire command is explained by it.
    static constexpr double kFireExplainsSeconds = 300.0;
    static constexpr double kLandedSeconds = 60.0;
    static constexpr double kLandedHysteresis = 50.0; // metres

    explicit TAlarmRules(const TAlarmSettings& settings = {}) : FSettings(settings) {}

    // Each input returns the changes it causes, in order.
    std::vector<TAlarmChange> Record(const TReceivedLine& line, const TFlightValues& values,
                                     const TFlightPredictions& predictions);
    std::vector<TAlarmChange> PortOpened(const TReceiveStamp& at);
    std::vector<TAlarmChange> LinkLost(const TReceiveStamp& at, std::string_view reason);
    std::vector<TAlarmChange> LinkRestored(const TReceiveStamp& at);
    std::vector<TAlarmChange> PortClosed(const TReceiveStamp& at);
    std::vector<TAlarmChange> CommandWritten(const TReceiveStamp& at, std::string_view bytes,
                                             const TFlightPredictions& predictions);
    // Time passed without a line: silence, and timers ending between lines.
    std::vector<TAlarmChange> Tick(const TReceiveStamp& now, const TFlightPredictions& predictions);
    // New settings: a kind switched off clears; new thresholds count from the next input.
    std::vector<TAlarmChange> SetSettings(const TAlarmSettings& settings, const TReceiveStamp& at);

    const TAlarmSettings& Settings() const noexcept { return FSettings; }
    bool Raised(TAlarmKind kind) const noexcept { return FRaised[Index(kind)]; }

private:
    // A condition on readings: held once it has been true for kHoldSeconds and over
    // kHoldReadings readings in a row.
    struct THold
    {
        std::optional<TReceiveStamp> since;
        int readings = 0;

        // Notes one reading; true once held.
        bool Note(bool holds, const TReceiveStamp& at);
        // Notes the passing of time without a reading; true once held.
        bool Held(const TReceiveStamp& now) const;
        void Reset() noexcept { *this = {}; }
    };

    static std::size_t Index(TAlarmKind kind) noexcept { return static_cast<std::size_t>(kind); }
    bool Enabled(TAlarmKind kind) const noexcept { return FSettings[kind].enabled; }
    double Threshold(TAlarmKind kind) const noexcept { return FSettings[kind].threshold; }
    void Raise(std::vector<TAlarmChange>& changes, TAlarmKind kind, const TReceiveStamp& at,
               std::string text);
    void Clear(std::vector<TAlarmChange>& changes, TAlarmKind kind, const TReceiveStamp& at);

    void Supply(std::vector<TAlarmChange>& changes, const TReceivedLine& line);
    void Capacitor(std::vector<TAlarmChange>& changes, const TReceiveStamp& now,
                   const TFlightPredictions& predictions, bool firing);
    void Timers(std::vector<TAlarmChange>& changes, const TReceiveStamp& now,
                const TFlightPredictions& predictions, bool reading);
    void Phase(std::vector<TAlarmChange>& changes, const TReceivedLine& line,
               const TFlightValues& values);
    void Landing(std::vector<TAlarmChange>& changes, const TReceiveStamp& at,
                 const TFlightValues& values);
    void Silence(std::vector<TAlarmChange>& changes, const TReceiveStamp& now);

    TAlarmSettings FSettings;
    std::array<bool, kAlarmKindCount> FRaised{};

    bool FPortOpen = false;
    std::optional<TReceiveStamp> FHeardAt; // the last line, or the port's opening
    THold FBatteryLow;
    THold FBatteryRecovered;
    THold FCapacitorLow;
    THold FCapacitorCharged;
    double FCapacitorVolts = 0.0;
    double FUcMaxVolts = 0.0;
    THold FTimerSoon;
    THold FTimerNotSoon;
    std::optional<TReceiveStamp> FFiredAt;
    std::string FFired;     // the command, for the text
    bool FFiredLow = false; // the capacitor was low when it went out
    bool FTimerEnded = false;
    std::optional<TMonotonicTime> FTimerEndsAt; // of the running timer that ends next
    // A timer that stops this close to its end has ended.
    static constexpr std::chrono::seconds kTimerEndTolerance{5};
    TFlightPhase FPhase = TFlightPhase::OnGround;
    bool FAscended = false;
    bool FDescended = false;
    struct TAltitudeAt
    {
        TMonotonicTime at;
        double altitude = 0.0;
    };
    std::deque<TAltitudeAt> FRecentAltitudes; // the last kLandedSeconds and a little more
};

} // namespace nolvar
