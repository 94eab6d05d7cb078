// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory_resource>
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
//
// Waiting messages are kept in a room of the outbox's own. A broker away for minutes
// leaves thousands of messages waiting, megabytes; once they are sent and the outbox is
// empty, the room is freed as a whole when it holds more than kRoomKept. Freed in large
// blocks (ProcessMemory.h), it goes back to the system instead of staying in the heap
// for the rest of the flight.
class TMqttOutbox
{
public:
    static constexpr std::size_t kRoomKept = 256 * 1024;

    // Throws std::invalid_argument for a capacity of 0.
    explicit TMqttOutbox(std::size_t capacity);

    // Returns true when the outbox was empty before: the sender may be waiting for it.
    bool Push(const TMqttMessage& message);
    // The oldest message, or none.
    std::optional<TMqttMessage> Pop();
    // Puts a message that could not be handed on back in front of all others.
    void PushFront(const TMqttMessage& message);

    std::size_t Size() const;
    std::size_t Capacity() const noexcept { return FCapacity; }
    // Messages dropped since the start.
    std::uint64_t Dropped() const;
    // Bytes taken from the system for the waiting messages.
    std::size_t Room() const;

private:
    struct TWaiting
    {
        std::pmr::string topic;
        std::pmr::string payload;
        int qos;
        bool retain;
        bool droppable;
    };

    // Counts what the room took; the pool above it keeps what waiting messages free.
    class TCountedRoom final : public std::pmr::memory_resource
    {
    public:
        std::size_t Bytes() const noexcept { return FBytes; }

    private:
        void* do_allocate(std::size_t bytes, std::size_t alignment) override;
        void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override;

        std::size_t FBytes = 0;
    };

    TWaiting Waiting(const TMqttMessage& message);

    const std::size_t FCapacity;
    mutable std::mutex FMutex; // guards the members below
    TCountedRoom FRoom;
    std::pmr::unsynchronized_pool_resource FPool{&FRoom};
    std::pmr::list<TWaiting> FMessages{&FPool}; // allocates nothing while empty
    std::uint64_t FDropped = 0;
};

} // namespace nolvar
