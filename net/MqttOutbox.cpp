// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttOutbox.h"

#include <algorithm>
#include <stdexcept>

namespace nolvar {

// Queues messages in a list whose nodes and strings come from one pool, which takes its memory
// through this counter. Push and PushFront copy a message into the pool, Pop copies it out to the
// ordinary heap, and the count tells Pop when an empty outbox is worth releasing. The pool has no
// locking of its own, so all of this happens under FMutex.
void* TMqttOutbox::TCountedRoom::do_allocate(std::size_t bytes, std::size_t alignment)
{
    void* p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
    // Counted after the allocation, so that one that throws leaves the count unchanged.
    FBytes += bytes;
    return p;
}

void TMqttOutbox::TCountedRoom::do_deallocate(void* p, std::size_t bytes, std::size_t alignment)
{
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    FBytes -= bytes;
}

bool TMqttOutbox::TCountedRoom::do_is_equal(const std::pmr::memory_resource& other) const noexcept
{
    return this == &other;
}

TMqttOutbox::TMqttOutbox(std::size_t capacity) : FCapacity(capacity)
{
    if (capacity == 0) {
        throw std::invalid_argument("an MQTT outbox needs room for at least one message");
    }
}

TMqttOutbox::TWaiting TMqttOutbox::Waiting(const TMqttMessage& message)
{
    return {std::pmr::string(message.topic, &FPool), std::pmr::string(message.payload, &FPool),
            message.qos, message.retain, message.droppable};
}

bool TMqttOutbox::Push(const TMqttMessage& message)
{
    const std::lock_guard lock(FMutex);
    // Read before anything is dropped: with a capacity of 1, replacing the only message still
    // returns false.
    const bool wasEmpty = FMessages.empty();
    if (FMessages.size() >= FCapacity) {
        // With capacity 3 and command, line, telemetry waiting, a new command pushes out the line.
        // With three commands waiting, a new line is refused, while a fourth command makes the
        // size 4.
        const auto oldest = std::find_if(FMessages.begin(), FMessages.end(),
                                         [](const TWaiting& m) { return m.droppable; });
        if (oldest != FMessages.end()) {
            FMessages.erase(oldest);
            ++FDropped;
        } else if (message.droppable) {
            ++FDropped;
            return false;
        }
    }
    FMessages.push_back(Waiting(message));
    return wasEmpty;
}

std::optional<TMqttMessage> TMqttOutbox::Pop()
{
    const std::lock_guard lock(FMutex);
    if (FMessages.empty()) {
        return std::nullopt;
    }
    const TWaiting& oldest = FMessages.front();
    std::optional<TMqttMessage> message(TMqttMessage{std::string(oldest.topic),
                                                     std::string(oldest.payload), oldest.qos,
                                                     oldest.retain, oldest.droppable});
    FMessages.pop_front();
    // Releasing frees every block of the pool at once, so no message may be left in it. A room of
    // 200 KiB is kept for reuse, one of 300 KiB goes.
    if (FMessages.empty() && FRoom.Bytes() > kRoomKept) {
        FPool.release();
    }
    return message;
}

void TMqttOutbox::PushFront(const TMqttMessage& message)
{
    const std::lock_guard lock(FMutex);
    // The capacity is not checked here, so the size may pass it; nothing is dropped or counted.
    FMessages.push_front(Waiting(message));
}

std::size_t TMqttOutbox::Size() const
{
    const std::lock_guard lock(FMutex);
    return FMessages.size();
}

std::uint64_t TMqttOutbox::Dropped() const
{
    const std::lock_guard lock(FMutex);
    return FDropped;
}

std::size_t TMqttOutbox::Room() const
{
    const std::lock_guard lock(FMutex);
    return FRoom.Bytes();
}

} // namespace nolvar
