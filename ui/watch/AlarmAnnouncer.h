// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "watch/FlightWatch.h"

#include <QObject>

#include <functional>

class QTimer;

namespace nolvar {

// Makes the alarms heard and seen beyond the window, without wearing the operator out: a
// sound when an alarm is raised, again at most every kRepeatMs while any alarm is active and
// not acknowledged, and a desktop notification of each alarm raised through the
// freedesktop notification service on the session bus (org.freedesktop.Notifications).
// Without a session bus or a notification service, the notification is left out and
// nothing fails.
class TAlarmAnnouncer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRepeatMs = 30000;
    using TSound = std::function<void()>;

    // The watch must outlive the announcer. sound plays one alarm sound; repeatMs is the
    // least time between two sounds of alarms left unacknowledged.
    TAlarmAnnouncer(TFlightWatch& watch, TSound sound, QObject* parent = nullptr,
                    int repeatMs = kRepeatMs);
    ~TAlarmAnnouncer() override;

    // Quiet: no sound and no notification (a replay played as fast as it goes).
    void SetQuiet(bool quiet);

private:
    void Raised(const TAlarm& alarm);
    void Repeat();
    void Notify(const TAlarm& alarm);

    TFlightWatch& FWatch;
    TSound FSound;
    QTimer* FRepeat = nullptr;
    TSubscription FAlarms = 0;
    bool FQuiet = false;
};

} // namespace nolvar
