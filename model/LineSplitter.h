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
// a line. An unterminated rest of maxBufferSize characters or more is dropped whole.
class TLineSplitter
{
public:
    using TLineHandler = std::function<void(const std::string& line)>;

    static constexpr std::string_view kDeviceLineEnd = "\r\n";
    static constexpr std::size_t kDefaultMaxBufferSize = 1024;

    explicit TLineSplitter(std::string stopString = std::string(kDeviceLineEnd),
                           std::size_t maxBufferSize = kDefaultMaxBufferSize);

    // Appends a batch and calls onLine once for every complete line, in order, without its
    // stop string. A line is taken off the buffer before its handler runs: when a handler
    // throws, the exception passes on and the lines after it wait for the next Add.
    void Add(std::string_view batch, const TLineHandler& onLine);

    // Forgets any unterminated rest (a new connection starts collecting afresh).
    void Clear() noexcept;

    const std::string& StopString() const noexcept { return FStopString; }
    void SetStopString(std::string stopString);

    // The unterminated rest waiting for its stop string.
    std::string_view Pending() const noexcept { return FBuffer; }

private:
    std::string FStopString;
    std::size_t FMaxBufferSize;
    std::string FBuffer;
};

} // namespace nolvar
