/*
 * Passes what the main window's serial side produces on to an MQTT publisher and shows the
 * publisher's state in the status bar. Received lines come through a pipeline subscription,
 * commands and link changes through the port's signals; their handlers build a payload and hand it
 * to Publish. Status travels the other way: it starts on the publisher's worker thread and is
 * queued to the window's thread, where FStatus and the label are updated.
 */
#include "MqttSharing.h"

#include "ComPort.h"
#include "MqttPayloads.h"
#include "uMain.h"

#include <QByteArray>
#include <QLabel>
#include <QStatusBar>
#include <QString>
#include <QTimer>

#include <utility>

namespace nolvar {

namespace {

// The dropped count changes with every line while the broker is away: show it at this
// pace rather than with every line.
constexpr int kDroppedRefreshMs = 250;
// QoS 1 is delivery at least once, so a follower may see the same command twice.
constexpr int kCommandQos = 1;
constexpr int kStatusQos = 1;

} // namespace

TMqttSharing::TMqttSharing(TForm37& form, TMqttSettings settings)
    : FForm(form), FTelemetryTopic(MqttTopic(settings.topicPrefix, TMqttTopic::Telemetry)),
      FLineTopic(MqttTopic(settings.topicPrefix, TMqttTopic::Line)),
      FCommandTopic(MqttTopic(settings.topicPrefix, TMqttTopic::Command)),
      FStatusTopic(MqttTopic(settings.topicPrefix, TMqttTopic::Status))
{
    FLabel = new QLabel(form.statusBar());
    FLabel->setObjectName(QStringLiteral("MqttState"));
    FLabel->setTextFormat(Qt::PlainText);
    form.statusBar()->addWidget(FLabel);
    // FPublisher is still null here, so this first text shows a dropped count of 0.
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
    FSubscription = form.Pipeline().SubscribeLines(
        [this](const TReceivedLinePtr& line) { LineReceived(line); });
}

TMqttSharing::~TMqttSharing()
{
    // LineReceived uses FPublisher, so the lines have to stop before the publisher is destroyed.
    FForm.Pipeline().Unsubscribe(FSubscription);
    FPublisher.reset(); // no status arrives after this
}

void TMqttSharing::LineReceived(const TReceivedLinePtr& line)
{
    Publish(FLineTopic, LinePayload(*line), 0, false, true);
    // Telemetry is retained: the broker gives the latest values to a client that subscribes later.
    // The raw line above is not.
    if (line->decoded) {
        // Flight values join the telemetry here, as its "flight" member.
        Publish(FTelemetryTopic, TelemetryObject(*line).Json(), 0, true, true);
    }
}

void TMqttSharing::CommandWritten(const QByteArray& bytes, const QString& error)
{
    Publish(FCommandTopic,
            CommandPayload(TReceiveClock::now(),
                           std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())),
                           error.toStdString()),
            kCommandQos, false, false);
}

void TMqttSharing::LinkLost(const QString& reason)
{
    Publish(FStatusTopic, LinkLostPayload(TReceiveClock::now(), reason.toStdString()), kStatusQos,
            false, false);
}

void TMqttSharing::LinkRestored()
{
    Publish(FStatusTopic,
            LinkRestoredPayload(TReceiveClock::now(), FForm.Port().settings().Port.toStdString()),
            kStatusQos, false, false);
}

void TMqttSharing::Publish(const std::string& topic, std::string payload, int qos, bool retain,
                           bool droppable)
{
    FPublisher->Publish({topic, std::move(payload), qos, retain, droppable});
    // A running timer is left alone, so a burst of drops cannot keep postponing the display. Drops
    // at 0, 100 and 200 ms give one update at 250 ms, when ShowStatus reads the count afresh.
    if (FPublisher->Dropped() != FShownDropped && !FDroppedRefresh->isActive()) {
        FDroppedRefresh->start();
    }
}

void TMqttSharing::ShowStatus()
{
    FShownDropped = FPublisher ? FPublisher->Dropped() : 0;
    if (FLabel) {
        FLabel->setText(QString::fromStdString(MqttStatusText(FStatus, FShownDropped)));
    }
}

} // namespace nolvar
