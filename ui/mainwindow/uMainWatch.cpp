// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's flight watch: the alarms window and settings in the "view" menu, the
// watch told of the link and the commands and ticked every second, and the status bar's
// "AlarmState".

#include "log/FlightRecorder.h"
#include "log/FlightReplay.h"
#include "mainwindow/uMain.h"
#include "serial/ComPort.h"
#include "ui_uMain.h"
#include "watch/AlarmAnnouncer.h"
#include "watch/AlarmSettingsDialog.h"
#include "watch/AlarmSettingsStore.h"
#include "watch/AlarmsWindow.h"
#include "widgets/ErrorBox.h"
#include "widgets/MessageBeep.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTimer>

namespace nolvar {

namespace {

constexpr int kWatchTickMs = 1000;

} // namespace

// The stored settings go in first, so that the link events and ticks connected below already find
// them in the watch. ComPort1, FReplay and FRecorder are used here and must exist before the call.
void TForm37::bindWatch()
{
    QSettings stored(QStringLiteral("nolvar"), QStringLiteral("nolvar"));
    FWatch.SetSettings(LoadAlarmSettings(stored), TReceiveStamp::Now());

    // What happens to the live link; a replay tells the watch its own recorded events.
    connect(ComPort1, &TComPort::opened, this, [this] {
        if (!FReplaying) {
            FWatch.PortOpened(TReceiveStamp::Now());
        }
    });
    connect(ComPort1, &TComPort::linkLost, this, [this](const QString& reason) {
        FWatch.LinkLost(TReceiveStamp::Now(), reason.toStdString());
    });
    connect(ComPort1, &TComPort::linkRestored, this,
            [this] { FWatch.LinkRestored(TReceiveStamp::Now()); });
    // An empty error text means the bytes went out, and reaches the watch as true.
    connect(ComPort1, &TComPort::written, this,
            [this](const QByteArray& bytes, const QString& error) {
                FWatch.CommandWritten(TReceiveStamp::Now(), bytes.toStdString(), error.isEmpty());
            });
    FWatchTick = new QTimer(this);
    FWatchTick->setInterval(kWatchTickMs);
    // No ticks while replaying: the present time would get in among the times of the recorded
    // events.
    connect(FWatchTick, &QTimer::timeout, this, [this] {
        if (!FReplaying) {
            FWatch.Tick(TReceiveStamp::Now());
        }
    });
    FWatchTick->start();

    // Both callbacks ignore what happened and have showAlarmState read the active alarms anew, so
    // one path covers a raised alarm, a changed one and a reset.
    FWatch.SubscribeAlarms([this](const TAlarm&, TFlightWatch::TAlarmEvent) { showAlarmState(); });
    FWatch.SubscribeResets([this] { showAlarmState(); });
    FAnnouncer = new TAlarmAnnouncer(FWatch, &MessageBeep, this);
    FReplay->SetWatch(&FWatch, FAnnouncer);
    FRecorder->SetWatch(&FWatch);
}

// Call it after bindWatch, which sets up the announcer with the standard beep and would put that
// beep back if it ran later.
void TForm37::setAlarmSound(std::function<void()> sound, int repeatMs)
{
    // Deleting a child takes it off the form's list of children, so the form does not delete it a
    // second time.
    delete FAnnouncer;
    FAnnouncer = new TAlarmAnnouncer(FWatch, std::move(sound), this, repeatMs);
    // FReplay was given the announcer just deleted, so it has to be handed the new one before it
    // is used again.
    FReplay->SetWatch(&FWatch, FAnnouncer);
}

void TForm37::addWatchMenu(QMenu* view)
{
    // One action serves both the alarms window and the menu, so it must be made before the window
    // that takes it.
    FAcknowledge = new QAction(QStringLiteral("acknowledge alarms"), this);
    FAcknowledge->setObjectName(QStringLiteral("acknowledge1"));
    FAcknowledge->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    FAcknowledge->setToolTip(QStringLiteral("Silence the active alarms until they clear and come "
                                            "back (Ctrl+Shift+A)"));
    connect(FAcknowledge, &QAction::triggered, this,
            [this] { FWatch.Acknowledge(TReceiveStamp::Now()); });
    FAlarmsWindow = std::make_unique<TAlarmsWindow>(FWatch, FAcknowledge, this);

    QAction* alarms1 = view->addAction(QStringLiteral("alarms"));
    alarms1->setObjectName(QStringLiteral("alarms1"));
    connect(alarms1, &QAction::triggered, this, [this] {
        // show() does nothing for a window already open behind others, hence the raise and the
        // activation.
        FAlarmsWindow->show();
        FAlarmsWindow->raise();
        FAlarmsWindow->activateWindow();
    });
    view->addAction(FAcknowledge);
    QAction* settings1 = view->addAction(QStringLiteral("alarms..."));
    settings1->setObjectName(QStringLiteral("alarmsettings1"));
    connect(settings1, &QAction::triggered, this, GuardedSlot([this] { alarmsettings1Click(); }));
}

// A cancelled dialog leaves the store and the watch as they were. An accepted one changes both:
// the store for the next start, when bindWatch loads it, and the watch for now.
void TForm37::alarmsettings1Click()
{
    TAlarmSettingsDialog dialog(FWatch.Settings(), this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const TAlarmSettings settings = dialog.Settings();
    QSettings stored(QStringLiteral("nolvar"), QStringLiteral("nolvar"));
    SaveAlarmSettings(stored, settings);
    FWatch.SetSettings(settings, TReceiveStamp::Now());
}

// The newest active alarm by its kind, and how many are active: short, so that the line
// age beside it stays whole; every active alarm's whole text is in the tooltip.
void TForm37::showAlarmState()
{
    const std::vector<TAlarm> active = FWatch.Active();
    QString text;
    if (!active.empty()) {
        const QString newest = QLatin1String(AlarmKindTitle(active.front().kind));
        // One alarm of kind X reads "alarm: X"; three, the newest of kind X, read "3 alarms: X".
        text = active.size() == 1 ? QStringLiteral("alarm: %1").arg(newest)
                                  : QStringLiteral("%1 alarms: %2").arg(active.size()).arg(newest);
    }
    QStringList all;
    for (const TAlarm& alarm : active) {
        all << AlarmLine(alarm) +
                   QStringLiteral(" (%1)").arg(QLatin1String(AlarmStateName(alarm.state)));
    }
    // With no alarm active both texts are empty, and the call is still made, so that the last
    // alarm's text is replaced.
    FIndicators->Show(TIndicator::AlarmState, text, all.join(QLatin1Char('\n')), TTone::Alert);
}

} // namespace nolvar
