// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputQueue.h"

#include <algorithm>
#include <utility>

namespace nolvar::sim {

// Keeps the waiting bytes in one string and moves FHead past those written, so a partial write
// shifts nothing. A view from Pending must not be used after the next Push, Consume or Clear.
bool TOutputQueue::Push(std::string_view bytes)
{
    if (Size() + bytes.size() > FCapacity) {
        ++FDropped;
        return false;
    }
    // Waiting until half the buffer is written keeps copying rare: of 100 bytes, 50 written are
    // erased, 49 not yet.
    if (FHead > 0 && FHead >= FBuffer.size() / 2) {
        FBuffer.erase(0, FHead);
        FHead = 0;
    }
    FBuffer += bytes;
    return true;
}

std::string_view TOutputQueue::Pending() const noexcept
{
    return std::string_view(FBuffer).substr(FHead);
}

void TOutputQueue::Consume(std::size_t n) noexcept
{
    FHead += std::min(n, FBuffer.size() - FHead);
    if (FHead == FBuffer.size()) {
        FBuffer.clear();
        FHead = 0;
    }
}

void TOutputQueue::Clear() noexcept
{
    FBuffer.clear();
    FHead = 0;
}

std::size_t TOutputQueue::TakeDropped() noexcept
{
    return std::exchange(FDropped, 0);
}

} // namespace nolvar::sim
