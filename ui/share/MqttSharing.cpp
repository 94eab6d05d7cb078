// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MqttSharing.h"

#include "mainwindow/uMain.h"
#include "serial/ComPort.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <utility>

namespace nolvar {

namespace {

// The dropped count changes with every line while the broker is away: show it at this
// pace rather than with every line.
constexpr int kDroppedRefreshMs = 250;

} // namespace

TMqttSharing::TMqttSharing(TForm37& form, TMqttSettings settings)
    : FForm(form), FMessages(settings.topicPrefix), FPasswordInClear(PasswordInClear(settings))
{
    FDetail = QStringLiteral("broker %1, topics under %2/")
                  .arg(QString::fromStdString(MqttUrlText(settings.url)),
                       QString::fromStdString(settings.topicPrefix));
    if (FPasswordInClear) {
        FDetail += QStringLiteral("\nthe password goes to the broker unencrypted (mqtt:// has no "
                                  "TLS): anyone on the way can read it; mqtts:// protects it");
    }
    ShowStatus();

    FDroppedRefresh = new QTimer(this);
    FDroppedRefresh->setSingleShot(true);
    FDroppedRefresh->setInterval(kDroppedRefreshMs);
    connect(FDroppedRefresh, &QTimer::timeout, this, &TMqttSharing::ShowStatus);

    FPublisher =
        std::make_unique<TMqttPublisher>(std::move(settings), [this](const TMqttStatus& status) {
            // On the publisher's worker thread: the label is the window thread's.
            QMetaObject::invokeMethod(
                this,
                [this, status] {
                    FStatus = status;
                    ShowStatus();
                },
                Qt::QueuedConnection);
        });

    const TComPort* port = &form.Port();
    connect(port, &TComPort::written, this, &TMqttSharing::CommandWritten);
    connect(port, &TComPort::linkLost, this, &TMqttSharing::LinkLost);
    connect(port, &TComPort::linkRestored, this, &TMqttSharing::LinkRestored);
    connect(&form, &TForm37::liveLinkClosed, this, [this](const QString& reason) {
        Publish(FMessages.LinkClosed(TReceiveClock::now(), reason.toStdString()));
    });
    FSubscription = form.Pipeline().SubscribeLines(
        [this](const TReceivedLinePtr& line) { LineReceived(line); });
}

TMqttSharing::~TMqttSharing()
{
    FForm.Pipeline().Unsubscribe(FSubscription);
    FPublisher.reset(); // no status arrives after this
}

void TMqttSharing::LineReceived(const TReceivedLinePtr& line)
{
    if (FForm.Replaying()) {
        return; // a replayed flight is not the one in the air: the team must not take it so
    }
    Publish(FMessages.Line(*line));
    FFlight.Add(*line);
    if (auto telemetry = FMessages.Telemetry(*line, FFlight)) {
        Publish(std::move(*telemetry));
    }
}

void TMqttSharing::CommandWritten(const QByteArray& bytes, const QString& error)
{
    const std::string_view written(bytes.data(), static_cast<std::size_t>(bytes.size()));
    Publish(FMessages.Command(TReceiveClock::now(), written, error.toStdString()));
}

void TMqttSharing::LinkLost(const QString& reason)
{
    Publish(FMessages.LinkLost(TReceiveClock::now(), reason.toStdString()));
}

void TMqttSharing::LinkRestored()
{
    Publish(
        FMessages.LinkRestored(TReceiveClock::now(), FForm.Port().settings().Port.toStdString()));
}

void TMqttSharing::Publish(TMqttMessage message)
{
    FPublisher->Publish(std::move(message));
    if (FPublisher->Dropped() != FShownDropped && !FDroppedRefresh->isActive()) {
        FDroppedRefresh->start();
    }
}

void TMqttSharing::ShowStatus()
{
    FShownDropped = FPublisher ? FPublisher->Dropped() : 0;
    // A refusal or an untrusted certificate lasts until someone acts on it.
    const bool refused =
        FStatus.state == TMqttState::Refused || FStatus.state == TMqttState::TlsFailed;
    FForm.Indicators().Show(
        TIndicator::MqttState,
        QString::fromStdString(MqttStatusText(FStatus, FShownDropped, FPasswordInClear)), FDetail,
        refused ? TTone::Alert : TTone::Normal);
}

} // namespace nolvar
