// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonText.h"

#include "Utf8.h"

#include <array>
#include <charconv>
#include <cmath>

namespace nolvar {

namespace {

// Builds JSON text by appending to a caller's string, and converts between Latin-1 and UTF-8. Both
// string writers add the quotes themselves and pass single code points to appendEscaped, so the
// two input encodings share one set of escapes. Number writing and key lookup stand apart from
// this, and nothing here keeps state between calls.
constexpr char kHex[] = "0123456789abcdef";

void appendEscaped(std::string& json, char32_t code)
{
    switch (code) {
    case '"':
        json += "\\\"";
        return;
    case '\\':
        json += "\\\\";
        return;
    case '\n':
        json += "\\n";
        return;
    case '\r':
        json += "\\r";
        return;
    case '\t':
        json += "\\t";
        return;
    default:
        break;
    }
    if (code < 0x20 || code == 0x7f) {
        json += "\\u00";
        json += kHex[code >> 4];
        json += kHex[code & 0xf];
    } else if (code < 0x80) {
        json += static_cast<char>(code);
    } else {
        AppendUtf8(json, code);
    }
}

} // namespace

std::string JsonString(std::string_view latin1)
{
    std::string json;
    AppendJsonLatin1(json, latin1);
    return json;
}

void AppendJsonLatin1(std::string& json, std::string_view latin1)
{
    json += '"';
    // Runs of printable ASCII, most of every device line, go in whole.
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < latin1.size(); ++i) {
        const auto code = static_cast<unsigned char>(latin1[i]);
        if (code >= 0x20 && code < 0x7f && code != '"' && code != '\\') {
            continue;
        }
        // plainFrom is the first byte not yet written. The run before this character must go out
        // first to keep the order.
        json.append(latin1.substr(plainFrom, i - plainFrom));
        appendEscaped(json, code);
        plainFrom = i + 1;
    }
    json.append(latin1.substr(plainFrom));
    json += '"';
}

void AppendJsonUtf8(std::string& json, std::string_view utf8)
{
    json += '"';
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(utf8, at, code);
        // Length 0 means the bytes here do not decode: U+FFFD replaces one byte and the loop still
        // moves on.
        appendEscaped(json, length == 0 ? 0xfffd : code);
        at += length == 0 ? 1 : length;
    }
    json += '"';
}

bool AppendShortestNumber(std::string& text, double value)
{
    if (!std::isfinite(value)) {
        return false;
    }
    std::array<char, 32> buffer{};
    // Gives the fewest digits that read back as the same double, at most 24 characters, so the
    // buffer suffices.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    text.append(buffer.data(), result.ptr);
    return true;
}

void AppendJsonNumber(std::string& json, double value)
{
    if (!AppendShortestNumber(json, value)) {
        json += "null";
    }
}

const TJsonValue* FindJsonValue(const TJsonObject& object, std::string_view key) noexcept
{
    // With duplicate keys the first member wins.
    for (const auto& [name, value] : object) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

bool Latin1FromUtf8(std::string_view utf8, std::string& latin1)
{
    latin1.clear();
    latin1.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(utf8, at, code);
        // On failure latin1 keeps the characters converted so far, so callers must check the
        // result.
        if (length == 0 || code > 0xff) {
            return false;
        }
        latin1 += static_cast<char>(code);
        at += length;
    }
    return true;
}

} // namespace nolvar
