// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace nolvar {

struct TMqttMessage
{
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    // Telemetry and lines may go when the outbox is full; commands and the status events
    // never do.
    bool droppable = true;
};

// The messages waiting for the broker, oldest first, shared by the thread that publishes
// (the window's) and the one that sends. Bounded: a message pushed while capacity messages
// wait makes the oldest droppable message go (the new one itself when it is the only
// droppable one), and counts it. Messages that may not be dropped are always kept, even
// beyond the capacity. Every member is safe to call from any thread.
class TMqttOutbox
{
public:
    // Throws std::invalid_argument for a capacity of 0.
    explicit TMqttOutbox(std::size_t capacity);

    // Returns true when the outbox was empty before: the sender may be waiting for it.
    bool Push(TMqttMessage message);
    // The oldest message, or none.
    std::optional<TMqttMessage> Pop();
    // Puts a message that could not be handed on back in front of all others.
    void PushFront(TMqttMessage message);

    std::size_t Size() const;
    std::size_t Capacity() const noexcept { return FCapacity; }
    // Messages dropped since the start.
    std::uint64_t Dropped() const;

private:
    const std::size_t FCapacity;
    mutable std::mutex FMutex;
    std::deque<TMqttMessage> FMessages;
    std::uint64_t FDropped = 0;
};

} // namespace nolvar
