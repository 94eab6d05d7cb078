// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace nolvar {

// Cuts a received byte stream into lines.
//
// Lines end with the stop string (carriage return + line feed on the device line); a lone
// CR or LF is an ordinary character, and a stop string split across two batches still ends
// a line. A stop string directly after a stop string gives an empty line. After the
// complete lines of a batch have been cut, an unterminated rest of maxBufferSize
// characters or more is dropped whole. Each character is searched once: the search goes on
// where the previous batch left it.
class TLineSplitter
{
public:
    using TLineHandler = std::function<void(const std::string& line)>;

    static constexpr std::string_view kDeviceLineEnd = "\r\n";
    static constexpr std::size_t kDefaultMaxBufferSize = 1024;

    // Throws std::invalid_argument for an empty stop string.
    explicit TLineSplitter(std::string stopString = std::string(kDeviceLineEnd),
                           std::size_t maxBufferSize = kDefaultMaxBufferSize);

    // Appends a batch and calls onLine once for every complete line, in order, without its
    // stop string. A line is taken off the buffer before its handler runs: when a handler
    // throws, the exception passes on and the lines after it wait for the next Add.
    void Add(std::string_view batch, const TLineHandler& onLine);

    // Forgets any unterminated rest (a new connection starts collecting afresh).
    void Clear() noexcept;

    const std::string& StopString() const noexcept { return FStopString; }
    // Throws std::invalid_argument for an empty stop string. The text collected so far
    // stays and is searched again for the new stop string.
    void SetStopString(std::string stopString);

    // The text waiting for its stop string (after a throwing handler, also the complete
    // lines not yet delivered).
    std::string_view Pending() const noexcept
    {
        return std::string_view(FBuffer).substr(FLineStart);
    }

private:
    std::string FStopString;
    std::size_t FMaxBufferSize;
    std::string FBuffer;
    std::size_t FLineStart = 0;  // start of the next line in FBuffer
    std::size_t FSearchFrom = 0; // no stop string begins before this position
};

} // namespace nolvar
