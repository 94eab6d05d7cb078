// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The alarms' settings kept across runs (QSettings, group "alarms"): each kind's on/off
// and threshold under its name (alarms/battery_low/enabled, alarms/battery_low/threshold).
// Nothing is written until the operator changes them; a missing or unreadable value is the
// kind's default.

#include "watch/Alarm.h"

class QSettings;

namespace nolvar {

TAlarmSettings LoadAlarmSettings(QSettings& settings);
void SaveAlarmSettings(QSettings& settings, const TAlarmSettings& alarms);

} // namespace nolvar
