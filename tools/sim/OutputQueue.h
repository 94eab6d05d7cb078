// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolvar::sim {

// Bytes waiting for the pseudo-terminal, bounded: a reader that stops reading must never
// make the device block or grow without limit. Whole lines are dropped, never parts of one.
class TOutputQueue
{
public:
    static constexpr std::size_t kDefaultCapacity = 64 * 1024;

    explicit TOutputQueue(std::size_t capacity = kDefaultCapacity) : FCapacity(capacity) {}

    // Appends the bytes of one line, or drops them all (and returns false) when they do
    // not fit.
    bool Push(std::string_view bytes);

    // The bytes not yet written, oldest first.
    std::string_view Pending() const noexcept;
    // Marks the first n pending bytes as written.
    void Consume(std::size_t n) noexcept;
    // Drops everything pending (the reader went away).
    void Clear() noexcept;

    bool Empty() const noexcept { return Pending().empty(); }
    std::size_t Size() const noexcept { return Pending().size(); }
    std::size_t Capacity() const noexcept { return FCapacity; }
    // Lines dropped since the last call.
    std::size_t TakeDropped() noexcept;

private:
    std::size_t FCapacity;
    std::string FBuffer;
    std::size_t FHead = 0;
    std::size_t FDropped = 0;
};

} // namespace nolvar::sim
