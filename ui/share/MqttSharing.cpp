// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MqttSharing.h"

#include "mainwindow/uMain.h"
#include "serial/ComPort.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace nolvar {

namespace {

// The dropped count changes with every line while the broker is away: show it at this
// pace rather than with every line.
constexpr int kDroppedRefreshMs = 250;
// The history is the whole flight so far, tens of kilobytes: often enough for a follower
// who joins late, rarely enough to cost the station and the broker little.
constexpr int kHistoryEveryMs = 10000;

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

    FHistoryPause = new QTimer(this);
    FHistoryPause->setSingleShot(true);
    FHistoryPause->setInterval(kHistoryEveryMs);
    connect(FHistoryPause, &QTimer::timeout, this, [this] {
        if (FHistoryChanged) {
            PublishHistory();
        }
    });

    FPublisher =
        std::make_unique<TMqttPublisher>(std::move(settings), [this](const TMqttStatus& status) {
            // On the publisher's worker thread: the label is the window thread's.
            QMetaObject::invokeMethod(
                this,
                [this, status] {
                    const bool connected = status.state == TMqttState::Connected &&
                                           FStatus.state != TMqttState::Connected;
                    FStatus = status;
                    ShowStatus();
                    if (connected) {
                        PublishAlarms(); // a broker that restarted has forgotten them
                    }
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
    // The watch hands on each record once its predictions and alarms have followed it.
    FSubscription =
        form.Watch().Subscribe([this](const TReceivedLinePtr& line, const TSeriesUpdate& points) {
            LineReceived(line, points);
        });
    FAlarmSubscription = form.Watch().SubscribeAlarms(
        [this](const TAlarm&, TFlightWatch::TAlarmEvent) { PublishAlarms(); });
}

TMqttSharing::~TMqttSharing()
{
    FForm.Watch().Unsubscribe(FSubscription);
    FForm.Watch().Unsubscribe(FAlarmSubscription);
    FPublisher.reset(); // no status arrives after this
}

void TMqttSharing::LineReceived(const TReceivedLinePtr& line, const TSeriesUpdate& points)
{
    if (FForm.Replaying()) {
        return; // a replayed flight is not the one in the air: the team must not take it so
    }
    Publish(FMessages.Line(*line));
    if (auto telemetry =
            FMessages.Telemetry(*line, FForm.Flight().Values(), FForm.Watch().Predictions())) {
        Publish(std::move(*telemetry));
    }
    AddToHistory(*line, points);
}

void TMqttSharing::AddToHistory(const TReceivedLine& line, const TSeriesUpdate& points)
{
    if (!line.decoded) {
        return;
    }
    const TDecodedValues& values = line.values;
    if (line.kind == TLineKind::Supply) {
        FBattery = values.batteryVolts;
        return;
    }
    if (line.kind != TLineKind::Barometer) {
        return;
    }
    // An impossible pressure or a wild reading has no altitude of its own: its pressure
    // stays out too. Times on the plots' axis, which a step of the clock does not move.
    const auto added = points.Points();
    const bool taken = std::any_of(added.begin(), added.end(), [](const TSeriesPoint& point) {
        return point.series == TSeries::Altitude;
    });
    const std::optional<double> pressure = taken ? std::optional(values.pressureHpa) : std::nullopt;
    const TFlightValues& flight = FForm.Flight().Values();
    const auto at = TReceiveTime(std::chrono::duration_cast<TReceiveTime::duration>(
        std::chrono::duration<double>(points.time)));
    if (!FHistory.Add(at, {flight.Altitude(), flight.VerticalRate(), pressure,
                           values.temperatureCelsius, FBattery})) {
        return;
    }
    FHistoryChanged = true;
    if (!FHistoryPause->isActive()) {
        PublishHistory();
    }
}

void TMqttSharing::PublishHistory()
{
    Publish(FMessages.History(FHistory));
    FHistoryChanged = false;
    FHistoryPause->start();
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

void TMqttSharing::PublishAlarms()
{
    if (FForm.Replaying()) {
        return; // the alarms of a replayed flight are not the flight's in the air
    }
    Publish(FMessages.Alarms(TReceiveClock::now(), FForm.Watch().Active()));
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
