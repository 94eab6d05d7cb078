// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the ground crew wants to know ahead: when the payload will be down, when a running
// timer ends, and at what altitude and how soon the flight meets a pressure level. Plain
// functions of the flight values and of the newest lines; TFlightWatch keeps them current.

#include "ReceiveTime.h"
#include "device/uNolvar.h"
#include "flight/FlightValues.h"

#include <optional>
#include <string>
#include <vector>

namespace nolvar {

// A descent faster than this (m/s) has a time to landing; a slower one is no fall yet.
inline constexpr double kLandingPredictionRate = 1.0;

// The sea-level rate of a descent seen at an altitude: a payload under a parachute falls
// faster in thin air, as one over the square root of the air's density. The time to
// landing takes the rate at the altitude it was measured at (the middle of its window).
double SeaLevelRate(double rate, double altitude) noexcept;

// Seconds for a payload falling at seaLevelRate (m/s, > 0) from `from` down to `to`
// (metres), integrated through the standard atmosphere's layers. 0 when from <= to.
double DescentSeconds(double from, double to, double seaLevelRate) noexcept;

// Where a pressure level comes from.
enum class TLevelSource
{
    AscentTimer,  // the ascent timer's pressure check
    DescentTimer, // the descent timer's pressure check
    SetLevel,     // the pressure level set from the menu or the configuration window
};

struct TPressureLevel
{
    TLevelSource source = TLevelSource::SetLevel;
    double pressureHpa = 0.0;
    std::optional<double> altitude;       // metres; none for a pressure out of the standard
    std::optional<double> secondsToReach; // while the flight moves toward it
};

struct TFlightPredictions
{
    // While descending faster than kLandingPredictionRate above the launch altitude.
    std::optional<double> timeToLandingSeconds;
    std::optional<TReceiveTime> landingTime;
    // When a running timer's countdown reaches zero.
    std::optional<TReceiveStamp> ascentTimerEnd;
    std::optional<TReceiveStamp> descentTimerEnd;
    std::vector<TPressureLevel> levels;
    // The newest line's time, which "in ..." texts count from.
    TReceiveStamp now;
};

// The newest timer lines and the level set, with the times they came.
struct TWatchedTimers
{
    TTimerRec ascent;
    std::optional<TReceiveStamp> ascentAt; // of the last decoded ascent timer line
    TTimerRec descent;
    std::optional<TReceiveStamp> descentAt;
    std::optional<double> setLevelHpa; // the last pressure level written to the cutter
};

TFlightPredictions Predict(const TFlightValues& values, const TWatchedTimers& timers,
                           const TReceiveStamp& now);

// "landing in 23 min (11:42 UTC)", at least 1 min; empty without a prediction.
std::string LandingText(const TFlightPredictions& predictions);
// "ascent timer ends 11:05:30 UTC (in 12 min 5 s)"; empty when the timer does not run.
std::string TimerEndText(const TFlightPredictions& predictions, bool ascent);
// "900 hPa (descent timer) at 989 m, reached in 25 min" ("in 40 s" under a minute) or, when
// the flight does not move toward it, "950 hPa (set level) at 540 m".
std::string PressureLevelText(const TPressureLevel& level);
// Every prediction there is, joined as the plots window's second header line.
std::string PredictionsText(const TFlightPredictions& predictions);

} // namespace nolvar
