// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandReader.h"

namespace nolvar::sim {

// Splits a byte stream into commands at carriage returns and makes raw bytes readable as text. The
// buffer and both flags outlive a call to Feed, so a command may arrive over several batches;
// Clear drops that state between connections. EscapeText stands apart and keeps no state.
std::vector<TReceivedCommand> TCommandReader::Feed(std::string_view bytes)
{
    std::vector<TReceivedCommand> commands;
    for (const char c : bytes) {
        // The flag lasts for one byte, even across batches: "AB\r" and then "\nC\r" give "AB" and
        // "C".
        const bool afterCr = FAfterCr;
        FAfterCr = false;
        if (c == '\r') {
            if (FTooLong)
                commands.push_back({std::string(), true});
            else
                commands.push_back({std::move(FBuffer), false});
            // A moved-from string has unspecified contents, so it is cleared before reuse.
            FBuffer.clear();
            FTooLong = false;
            FAfterCr = true;
        } else if (c == '\n' && afterCr) {
            continue;
        } else if (!FTooLong) {
            if (FBuffer.size() < kMaxCommandLength) {
                FBuffer.push_back(c);
            } else {
                FBuffer.clear();
                FTooLong = true;
            }
        }
    }
    return commands;
}

void TCommandReader::Clear() noexcept
{
    FBuffer.clear();
    FTooLong = false;
    FAfterCr = false;
}

std::string EscapeText(std::string_view text, bool separators)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so bytes from 128 up give valid indexes into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 32 || byte > 126 || (separators && (c == ' ' || c == ','))) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace nolvar::sim
