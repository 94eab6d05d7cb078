// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "watch/Alarm.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QDoubleSpinBox;

namespace nolvar {

// "alarms...": each kind of alarm on or off, with its threshold in its unit. Hands back
// the settings; it neither applies nor keeps them.
class TAlarmSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TAlarmSettingsDialog(const TAlarmSettings& settings, QWidget* parent = nullptr);

    TAlarmSettings Settings() const;

private:
    void Show(const TAlarmSettings& settings);

    std::array<QCheckBox*, kAlarmKindCount> FEnabled{};
    std::array<QDoubleSpinBox*, kAlarmKindCount> FThreshold{};
};

} // namespace nolvar
