// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar::sim {

// One command as the device received it.
struct TReceivedCommand
{
    std::string text;     // without its carriage return; empty when tooLong
    bool tooLong = false; // more than kMaxCommandLength characters came before the CR

    friend bool operator==(const TReceivedCommand&, const TReceivedCommand&) = default;
};

// Cuts the bytes the program sends into commands. A command is the text before a carriage
// return; a line feed right after the carriage return (also in the next batch) is dropped,
// any other line feed is an ordinary character. Text longer than kMaxCommandLength is not
// kept: when its carriage return comes, it is reported as one command marked tooLong.
class TCommandReader
{
public:
    static constexpr std::size_t kMaxCommandLength = 256;

    // Appends a batch and returns the commands it completed, in order.
    std::vector<TReceivedCommand> Feed(std::string_view bytes);

    // Forgets a partly received command (a new connection starts afresh).
    void Clear() noexcept;

private:
    std::string FBuffer;
    bool FTooLong = false;
    bool FAfterCr = false;
};

// The text with every byte outside printable ASCII written visibly: "\r", "\n", "\t" or
// "\xHH", and a backslash as "\\". With separators, spaces and commas become "\x20" and
// "\x2c" as well, so that the result is a single field of a device line.
std::string EscapeText(std::string_view text, bool separators = false);

} // namespace nolvar::sim
