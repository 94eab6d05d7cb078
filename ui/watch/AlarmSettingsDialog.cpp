// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/AlarmSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace nolvar {

namespace {

// What each threshold means, in the unit its box shows.
constexpr const char* kMeanings[kAlarmKindCount] = {
    "when the port is gone",
    "no line for",
    "below",
    "below, of UC max, with a timer ending or a cut sent",
    "above the launch",
    "before a running timer ends",
    "the altitude stays within, for a minute",
};

// Limits and decimal places of one threshold box, in the unit the box shows.
struct TRange
{
    double lowest;
    double highest;
    int decimals;
};

// Indexed by TAlarmKind, like kMeanings, so both must follow the enum's order. The first row pins
// its box to 0, as that alarm has no threshold.
constexpr TRange kRanges[kAlarmKindCount] = {
    {0, 0, 0}, {5, 600, 0}, {0, 30, 2}, {10, 100, 0}, {100, 50000, 0}, {10, 3600, 0}, {10, 1000, 0},
};

} // namespace

TAlarmSettingsDialog::TAlarmSettingsDialog(const TAlarmSettings& settings, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AlarmSettings"));
    setWindowTitle(QStringLiteral("alarms"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < kAlarmKindCount; ++i) {
        const auto kind = static_cast<TAlarmKind>(i);
        const QString name = QLatin1String(AlarmKindName(kind));
        FEnabled[i] = new QCheckBox(QLatin1String(AlarmKindTitle(kind)), this);
        FEnabled[i]->setObjectName(name + QStringLiteral("_enabled"));
        grid->addWidget(FEnabled[i], static_cast<int>(i), 0);
        grid->addWidget(new QLabel(QLatin1String(kMeanings[i]), this), static_cast<int>(i), 1);
        FThreshold[i] = new QDoubleSpinBox(this);
        FThreshold[i]->setObjectName(name + QStringLiteral("_threshold"));
        // Must come before Show fills in values: a new box ends at 99.99 and would cut a larger
        // threshold down to that.
        FThreshold[i]->setRange(kRanges[i].lowest, kRanges[i].highest);
        FThreshold[i]->setDecimals(kRanges[i].decimals);
        FThreshold[i]->setSuffix(QLatin1Char(' ') + QLatin1String(AlarmThresholdUnit(kind)));
        FThreshold[i]->setVisible(!AlarmThresholdUnit(kind).empty());
        grid->addWidget(FThreshold[i], static_cast<int>(i), 2);
        // This follows the operator's clicks; toggled is sent only when the state changes, so Show
        // cannot rely on it.
        connect(FEnabled[i], &QCheckBox::toggled, FThreshold[i], &QWidget::setEnabled);
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This button neither accepts nor rejects. It refills the boxes with a default TAlarmSettings
    // and leaves the dialog open, so Cancel still discards the result.
    connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { Show(TAlarmSettings{}); });
    layout->addWidget(buttons);
    Show(settings);
}

// Used for the initial settings and for the defaults. Each box rounds and limits what it is given:
// in the second row, 5 to 600 without decimals, 3 becomes 5 and 12.6 becomes 13, and Settings()
// then returns the changed value.
void TAlarmSettingsDialog::Show(const TAlarmSettings& settings)
{
    for (std::size_t i = 0; i < kAlarmKindCount; ++i) {
        FEnabled[i]->setChecked(settings.kinds[i].enabled);
        FThreshold[i]->setValue(settings.kinds[i].threshold);
        // Needed besides the connection: a new check box is already unchecked, so a disabled kind
        // sends no toggled and its box would stay editable.
        FThreshold[i]->setEnabled(settings.kinds[i].enabled);
    }
}

// Reads the thresholds of switched-off kinds too, so switching one off does not lose its number.
TAlarmSettings TAlarmSettingsDialog::Settings() const
{
    TAlarmSettings settings;
    for (std::size_t i = 0; i < kAlarmKindCount; ++i) {
        settings.kinds[i].enabled = FEnabled[i]->isChecked();
        settings.kinds[i].threshold = FThreshold[i]->value();
    }
    return settings;
}

} // namespace nolvar
