// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/AlarmSettingsStore.h"

#include <QSettings>
#include <QString>

#include <cmath>

namespace nolvar {

namespace {

// Builds the key under which one value of one alarm kind is kept. Loading and saving both go
// through it, so they agree on the names; it uses the kind's name, not its number. Loading starts
// from the defaults and replaces what it can read, while saving writes all kinds.
QString Key(std::size_t kind, const char* what)
{
    return QStringLiteral("alarms/%1/%2")
        .arg(QLatin1String(AlarmKindName(static_cast<TAlarmKind>(kind))), QLatin1String(what));
}

} // namespace

TAlarmSettings LoadAlarmSettings(QSettings& settings)
{
    TAlarmSettings alarms;
    for (std::size_t kind = 0; kind < kAlarmKindCount; ++kind) {
        TAlarmSetting& setting = alarms.kinds[kind];
        const QVariant enabled = settings.value(Key(kind, "enabled"));
        if (enabled.canConvert<bool>()) {
            setting.enabled = enabled.toBool();
        }
        bool ok = false;
        const double threshold = settings.value(Key(kind, "threshold")).toDouble(&ok);
        // Text such as "nan" or "inf" converts successfully, hence the extra test. No upper limit
        // is applied here.
        if (ok && std::isfinite(threshold) && threshold >= 0.0) {
            setting.threshold = threshold;
        }
    }
    return alarms;
}

void SaveAlarmSettings(QSettings& settings, const TAlarmSettings& alarms)
{
    for (std::size_t kind = 0; kind < kAlarmKindCount; ++kind) {
        settings.setValue(Key(kind, "enabled"), alarms.kinds[kind].enabled);
        settings.setValue(Key(kind, "threshold"), alarms.kinds[kind].threshold);
    }
    // Writes now instead of waiting for QSettings to do so later.
    settings.sync();
}

} // namespace nolvar
