// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/Utf8.h"

namespace nolvar {

// Converts between UTF-8 bytes and code points, one character at a time. The decoder returns how
// many bytes the character took, or 0 when they are not valid, and leaves it to the caller to stop
// or to substitute. The position must lie inside the text, as the first byte is read before any
// check of length.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    char32_t lowest = 0;
    if (first < 0x80) {
        code = first;
        return 1;
    } else if ((first & 0xe0) == 0xc0) {
        length = 2;
        code = first & 0x1fu;
        // The smallest code that needs this length; anything lower is an overlong form, such as
        // 0xc0 0x80 for zero.
        lowest = 0x80;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3;
        code = first & 0x0fu;
        lowest = 0x800;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4;
        code = first & 0x07u;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: 0xe2 0x82 0xac goes from 0x2 to 0x82 to 0x20ac.
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

// Picks the shortest form but does not check the code: surrogates and values above 0x10ffff must
// be kept out by the caller.
void AppendUtf8(std::string& text, char32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xc0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xe0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (code & 0x3f));
    }
}

} // namespace nolvar
