// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MqttMessages.h"
#include "MqttPublisher.h"
#include "ReceivePipeline.h"
#include "flight/FlightValues.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QByteArray;
class QTimer;

namespace nolvar {

class TForm37;

// Shares the main window's flight over MQTT: every record of the window's receive pipeline,
// every command written to its port, the port's link events and the window closing the
// link for a replay become messages for a
// TMqttPublisher (net/MqttPublisher.h), whose state shows in the status bar's indicator
// "MqttState". All of it runs on the window thread and takes a few
// microseconds per line; the network is the publisher's worker's.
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
    void LineReceived(const TReceivedLinePtr& line);
    void CommandWritten(const QByteArray& bytes, const QString& error);
    void LinkLost(const QString& reason);
    void LinkRestored();
    void Publish(TMqttMessage message);
    void ShowStatus();

    TForm37& FForm;
    QTimer* FDroppedRefresh = nullptr;
    TMqttMessages FMessages;
    TFlightValues FFlight; // of the lines shared, for the telemetry's "flight" member
    TMqttStatus FStatus;
    std::uint64_t FShownDropped = 0;
    bool FPasswordInClear = false;
    QString FDetail; // the broker and the topics, for the indicator's tooltip
    std::unique_ptr<TMqttPublisher> FPublisher;
    TReceivePipeline::TSubscription FSubscription = 0;
};

} // namespace nolvar
