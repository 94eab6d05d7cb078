// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The alarms of the flight watch: their kinds, their settings and one alarm's course
// (raised, acknowledged, cleared).

#include "ReceiveTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolvar {

enum class TAlarmKind
{
    LinkLost,            // the port is gone
    LinkSilent,          // the port is open and no line came for a while
    BatteryLow,          // the battery voltage below a threshold
    CapacitorNotCharged, // a timer ends soon, or a fire command went out, with the capacitor low
    UnexpectedDescent,   // a descent high above the launch that no cut or timer explains
    TimerEnding,         // a running timer ends soon
    Landed,              // after a descent, the altitude stays put
};
inline constexpr std::size_t kAlarmKindCount = 7;

// "link_lost", ...: the kind's name in the flight log and the settings.
std::string_view AlarmKindName(TAlarmKind kind) noexcept;
// "linkLost", ...: the kind's name in the MQTT payloads.
std::string_view AlarmKindKey(TAlarmKind kind) noexcept;
// "link lost", ...: how the kind's texts begin.
std::string_view AlarmKindTitle(TAlarmKind kind) noexcept;
// The kind of a name AlarmKindName gives; nothing for any other text.
std::optional<TAlarmKind> AlarmKindNamed(std::string_view name) noexcept;

// One kind's setting: on or off, and its threshold in the unit of the kind.
struct TAlarmSetting
{
    bool enabled = true;
    double threshold = 0.0;
};

// Every kind's setting, with the defaults; the unit of each threshold is in AlarmThresholdUnit.
struct TAlarmSettings
{
    std::array<TAlarmSetting, kAlarmKindCount> kinds{{
        {true, 0.0},    // link lost: no threshold
        {true, 15.0},   // link silent: seconds without a line
        {true, 7.0},    // battery low: volts
        {true, 90.0},   // capacitor not charged: percent of UC max
        {true, 1000.0}, // unexpected descent: metres above the launch
        {true, 60.0},   // timer ending: seconds before the end
        {true, 100.0},  // landed: metres the altitude stays within for a minute
    }};

    TAlarmSetting& operator[](TAlarmKind kind) noexcept
    {
        return kinds[static_cast<std::size_t>(kind)];
    }
    const TAlarmSetting& operator[](TAlarmKind kind) const noexcept
    {
        return kinds[static_cast<std::size_t>(kind)];
    }
};

// "s", "V", "%", "m", or empty for a kind without a threshold.
std::string_view AlarmThresholdUnit(TAlarmKind kind) noexcept;

enum class TAlarmState
{
    Active,       // raised, its condition holds, nobody has acknowledged it
    Acknowledged, // its condition holds; the operator has seen it
    Cleared,      // its condition no longer holds
};

// "active", "acknowledged", "cleared".
std::string_view AlarmStateName(TAlarmState state) noexcept;

// One alarm of the flight: raised once, then acknowledged and cleared at most once each. A
// condition that comes back after clearing is a new alarm.
struct TAlarm
{
    std::uint64_t id = 0; // 1 for the flight's first alarm, then one up
    TAlarmKind kind = TAlarmKind::LinkLost;
    TAlarmState state = TAlarmState::Active;
    std::string text; // what the operator reads, beginning with AlarmKindTitle
    TReceiveStamp raised;
    std::optional<TReceiveStamp> acknowledged;
    std::optional<TReceiveStamp> cleared;
};

} // namespace nolvar
