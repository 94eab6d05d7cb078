// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Sharing the flight over MQTT, publish only.
//
// The program hands messages to TMqttPublisher::Publish, which only puts them into a
// bounded TMqttOutbox (MqttOutbox.h) and returns: the calling thread never waits for the
// network. One worker thread per publisher owns the libmosquitto client: it connects (with
// TLS when the address is mqtts://, the broker's certificate always checked), sends what
// waits in the outbox, keeps the connection alive, and after a loss, a refusal or a failed
// attempt tries again after 1 s, then 2, 4, ... up to 30 s (reset by every successful
// connection). The broker holds "offline" as the retained last will on PREFIX/status; the
// worker publishes "online" there, retained, on every connection, and "offline" before a
// clean stop. Nothing is subscribed: nothing from the network reaches the program.
//
// The settings come from MqttSettings.h, the messages of a flight (topic, QoS, retain, drop
// rule) from MqttMessages.h with the model's payloads (MqttPayloads.h), the status texts
// from MqttStatus.h.

#include "MqttOutbox.h"
#include "MqttSettings.h"
#include "MqttStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nolvar {

class TMqttPublisher
{
public:
    // Called on the worker thread after each change of state; never after the destructor
    // has begun. It must not block.
    using TStatusListener = std::function<void(const TMqttStatus& status)>;

    // Sets up the client and starts the worker, which begins its first attempt at once.
    // Throws EMqttSetting when the MQTT library refuses a setting (e.g. the CA file).
    TMqttPublisher(TMqttSettings settings, TStatusListener onStatus);
    // Stops the worker: when connected it sends what waits, then "offline", and
    // disconnects, taking about 2 s at most; a worker stuck longer (in a name lookup) is
    // left to finish on its own.
    ~TMqttPublisher();
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // Queues a message for the broker; see TMqttOutbox for what goes when it is full. Takes
    // a mutex for a moment and never waits for the network. Safe from any thread.
    void Publish(TMqttMessage message);

    const std::string& TopicPrefix() const noexcept;
    TMqttStatus Status() const;
    // Messages dropped from the full outbox since the start.
    std::uint64_t Dropped() const;
    // Messages handed to the broker connection since the start.
    std::uint64_t Sent() const noexcept;

    struct TShared;

private:
    std::shared_ptr<TShared> FShared;
    std::thread FWorker;
};

} // namespace nolvar
