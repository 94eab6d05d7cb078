// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/Alarm.h"

namespace nolvar {

namespace {

// Holds the fixed texts of each alarm kind in one table and looks them up by the kind's numeric
// value. The accessors differ only in the column they return, and AlarmKindNamed searches the same
// table in the other direction.
struct TKindNames
{
    std::string_view name;
    std::string_view key;
    std::string_view title;
    std::string_view unit;
};

// The rows must stand in the order of TAlarmKind, because nothing but the position ties a row to
// its kind.
constexpr std::array<TKindNames, kAlarmKindCount> kKinds = {{
    {"link_lost", "linkLost", "link lost", ""},
    {"link_silent", "linkSilent", "link silent", "s"},
    {"battery_low", "batteryLow", "battery low", "V"},
    {"capacitor_not_charged", "capacitorNotCharged", "capacitor not charged", "%"},
    {"unexpected_descent", "unexpectedDescent", "unexpected descent", "m"},
    {"timer_ending", "timerEnding", "timer ending", "s"},
    {"landed", "landed", "landed", "m"},
}};

const TKindNames& NamesOf(TAlarmKind kind) noexcept
{
    return kKinds[static_cast<std::size_t>(kind)];
}

} // namespace

std::string_view AlarmKindName(TAlarmKind kind) noexcept
{
    return NamesOf(kind).name;
}

std::string_view AlarmKindKey(TAlarmKind kind) noexcept
{
    return NamesOf(kind).key;
}

std::string_view AlarmKindTitle(TAlarmKind kind) noexcept
{
    return NamesOf(kind).title;
}

std::string_view AlarmThresholdUnit(TAlarmKind kind) noexcept
{
    return NamesOf(kind).unit;
}

// Compares exactly, letter case included: "battery_low" matches row 2 and gives BatteryLow, while
// the payload key "batteryLow" gives nothing.
std::optional<TAlarmKind> AlarmKindNamed(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i].name == name) {
            return static_cast<TAlarmKind>(i);
        }
    }
    return std::nullopt;
}

std::string_view AlarmStateName(TAlarmState state) noexcept
{
    switch (state) {
    case TAlarmState::Active:
        // Active shares the final return with any value outside the enumeration.
        break;
    case TAlarmState::Acknowledged:
        return "acknowledged";
    case TAlarmState::Cleared:
        return "cleared";
    }
    return "active";
}

} // namespace nolvar
