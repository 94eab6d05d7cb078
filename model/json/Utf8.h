// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// UTF-8, one character at a time, for the texts the program writes and reads.

#include <cstddef>
#include <string>
#include <string_view>

namespace nolvar {

// Decodes the character that starts at text[at] into code and returns its length in bytes;
// returns 0 for a byte that does not start a valid, shortest-form character (a surrogate
// or a code beyond U+10FFFF included).
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code) noexcept;

// Appends the UTF-8 form of a character (code at most U+10FFFF).
void AppendUtf8(std::string& text, char32_t code);

} // namespace nolvar
