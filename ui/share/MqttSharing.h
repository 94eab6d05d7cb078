// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MqttMessages.h"
#include "MqttPublisher.h"
#include "ReceivePipeline.h"
#include "flight/Flight.h"
#include "share/FlightHistory.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QByteArray;
class QTimer;

namespace nolvar {

class TForm37;

// Shares the main window's flight over MQTT: every record of the window's receive pipeline,
// every command written to its port, the port's link events and the window closing the link
// for a replay become messages for a TMqttPublisher (net/MqttPublisher.h), whose state shows
// in the status bar's indicator "MqttState". The flight so far goes out as the retained
// history at once when it first changes, then at most every 10 s while it changes; the
// flight watch's alarms after every change. All of it runs on the window thread and takes
// a few microseconds per line; the network is the publisher's worker's.
class TMqttSharing : public QObject
{
    Q_OBJECT

public:
    // Shows the state, listens to the window's pipeline and port and starts the publisher.
    // Throws EMqttSetting as TMqttPublisher does. The window must outlive this object.
    TMqttSharing(TForm37& form, TMqttSettings settings);
    // Stops listening; the publisher sends what waits, says "offline" and disconnects.
    ~TMqttSharing() override;

    const TMqttPublisher& Publisher() const noexcept { return *FPublisher; }

private:
    void LineReceived(const TReceivedLinePtr& line, const TSeriesUpdate& points);
    void CommandWritten(const QByteArray& bytes, const QString& error);
    void LinkLost(const QString& reason);
    void LinkRestored();
    void AddToHistory(const TReceivedLine& line, const TSeriesUpdate& points);
    void PublishHistory();
    void Publish(TMqttMessage message);
    void PublishAlarms();
    void ShowStatus();

    TForm37& FForm;
    QTimer* FDroppedRefresh = nullptr;
    QTimer* FHistoryPause = nullptr; // runs for 10 s after each history sent
    TMqttMessages FMessages;
    TFlightHistory FHistory;
    bool FHistoryChanged = false;   // since it was last sent
    std::optional<double> FBattery; // of the last supply line
    TMqttStatus FStatus;
    std::uint64_t FShownDropped = 0;
    bool FPasswordInClear = false;
    QString FDetail; // the broker and the topics, for the indicator's tooltip
    std::unique_ptr<TMqttPublisher> FPublisher;
    TSubscription FSubscription = 0;
    TSubscription FAlarmSubscription = 0;
};

} // namespace nolvar
