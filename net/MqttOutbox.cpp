// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttOutbox.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace nolvar {

TMqttOutbox::TMqttOutbox(std::size_t capacity) : FCapacity(capacity)
{
    if (capacity == 0) {
        throw std::invalid_argument("an MQTT outbox needs room for at least one message");
    }
}

bool TMqttOutbox::Push(TMqttMessage message)
{
    const std::lock_guard lock(FMutex);
    const bool wasEmpty = FMessages.empty();
    if (FMessages.size() >= FCapacity) {
        const auto oldest = std::find_if(FMessages.begin(), FMessages.end(),
                                         [](const TMqttMessage& m) { return m.droppable; });
        if (oldest != FMessages.end()) {
            FMessages.erase(oldest);
            ++FDropped;
        } else if (message.droppable) {
            ++FDropped;
            return false;
        }
    }
    FMessages.push_back(std::move(message));
    return wasEmpty;
}

std::optional<TMqttMessage> TMqttOutbox::Pop()
{
    const std::lock_guard lock(FMutex);
    if (FMessages.empty()) {
        return std::nullopt;
    }
    std::optional<TMqttMessage> message(std::move(FMessages.front()));
    FMessages.pop_front();
    return message;
}

void TMqttOutbox::PushFront(TMqttMessage message)
{
    const std::lock_guard lock(FMutex);
    FMessages.push_front(std::move(message));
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

} // namespace nolvar
