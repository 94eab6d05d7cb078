// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/AlarmAnnouncer.h"

#include "watch/AlarmsWindow.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTimer>
#include <QVariantMap>

namespace nolvar {

// Turns raised alarms into a sound and a desktop notification, and repeats the sound while the
// watch reports unacknowledged alarms. The watch's callback passes on raised events alone; Raised
// sounds, restarts the timer and notifies, and each timeout asks the watch afresh whether to go
// on. The callback holds a pointer to this object, so the destructor must end the subscription.
TAlarmAnnouncer::TAlarmAnnouncer(TFlightWatch& watch, TSound sound, QObject* parent, int repeatMs)
    : QObject(parent), FWatch(watch), FSound(std::move(sound))
{
    FRepeat = new QTimer(this);
    FRepeat->setInterval(repeatMs);
    connect(FRepeat, &QTimer::timeout, this, &TAlarmAnnouncer::Repeat);
    FAlarms = FWatch.SubscribeAlarms([this](const TAlarm& alarm, TFlightWatch::TAlarmEvent event) {
        if (event == TFlightWatch::TAlarmEvent::Raised) {
            Raised(alarm);
        }
    });
}

TAlarmAnnouncer::~TAlarmAnnouncer()
{
    FWatch.Unsubscribe(FAlarms);
}

// Leaving quiet does not restart the timer: alarms raised meanwhile stay silent until another one
// is raised.
void TAlarmAnnouncer::SetQuiet(bool quiet)
{
    FQuiet = quiet;
    if (quiet) {
        FRepeat->stop();
    }
}

void TAlarmAnnouncer::Raised(const TAlarm& alarm)
{
    if (FQuiet) {
        return;
    }
    FSound();
    // Starting a running timer restarts it. With 30 s, a sound at 0 s and a new alarm at 20 s put
    // the next repeat at 50 s, not 30 s.
    FRepeat->start(); // the next sound a whole interval after this one
    Notify(alarm);
}

void TAlarmAnnouncer::Repeat()
{
    // The timer stops here, not on acknowledgement, so it may run up to one interval longer
    // without a sound.
    if (FQuiet || !FWatch.Unacknowledged()) {
        FRepeat->stop();
        return;
    }
    FSound();
}

void TAlarmAnnouncer::Notify(const TAlarm& alarm)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2))}, // critical
        {QStringLiteral("category"), QStringLiteral("device.error")},
        {QStringLiteral("desktop-entry"), QStringLiteral("org.nolvar.Nolvar")},
        {QStringLiteral("sound-name"), QStringLiteral("dialog-warning")},
    };
    // The service expects these arguments in this order and with these types. The unsigned 0
    // replaces no earlier notification, the empty list offers no actions, and -1 leaves the
    // display time to the service.
    call << QStringLiteral("Nolvar") << 0u << QStringLiteral("org.nolvar.Nolvar")
         << QStringLiteral("nolvar: %1").arg(QLatin1String(AlarmKindTitle(alarm.kind)))
         << AlarmLine(alarm) << QStringList() << hints << -1;
    // Not waited for: a slow or missing service must not hold up the window.
    bus.asyncCall(call);
}

} // namespace nolvar
