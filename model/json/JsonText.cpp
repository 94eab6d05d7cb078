// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/JsonText.h"

#include "json/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace nolvar {

namespace {

// Turns strings and doubles into JSON text, looks up keys in parsed objects and brings UTF-8 back
// to Latin-1. A table made at compile time sorts the 256 byte values by how they are written, and
// both string writers share the escaping built on it. The functions that write at a pointer do the
// work without checking for room; the appending forms provide that room and keep only what was
// written.
constexpr char kHex[] = "0123456789abcdef";

// What each Latin-1 character becomes in a JSON string: itself (most of every device line),
// a two-character escape, \u00XX, or two bytes of UTF-8.
enum TKind : unsigned char
{
    Plain,
    Short,
    Unicode,
    TwoBytes,
};
constexpr auto kKinds = [] {
    std::array<TKind, 256> kinds{};
    for (std::size_t code = 0; code < kinds.size(); ++code) {
        kinds[code] = code < 0x20 || code == 0x7f ? Unicode : code < 0x80 ? Plain : TwoBytes;
    }
    // Must come after the loop above, which has marked these five as Plain or Unicode.
    for (const char code : {'"', '\\', '\n', '\r', '\t'}) {
        kinds[static_cast<unsigned char>(code)] = Short;
    }
    return kinds;
}();

char* writeEscaped(char* at, unsigned char code) noexcept
{
    switch (kKinds[code]) {
    case Plain:
        *at++ = static_cast<char>(code);
        break;
    case Short:
        *at++ = '\\';
        *at++ = code == '\n'   ? 'n'
                : code == '\r' ? 'r'
                : code == '\t' ? 't'
                               : static_cast<char>(code);
        break;
    case Unicode:
        at = std::copy_n("\\u00", 4, at);
        *at++ = kHex[code >> 4];
        *at++ = kHex[code & 0xf];
        break;
    // Codes 0x80 to 0xff need exactly two bytes: 0xe9 becomes 0xc3 0xa9.
    case TwoBytes:
        *at++ = static_cast<char>(0xc0 | (code >> 6));
        *at++ = static_cast<char>(0x80 | (code & 0x3f));
        break;
    }
    return at;
}

void appendEscaped(std::string& json, char32_t code)
{
    // Nothing beyond Latin-1 needs an escape in JSON, so such characters go out as UTF-8.
    if (code > 0xff) {
        AppendUtf8(json, code);
        return;
    }
    std::array<char, kJsonMostBytesPerLatin1> escaped{};
    json.append(escaped.data(), writeEscaped(escaped.data(), static_cast<unsigned char>(code)));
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
    const std::size_t start = json.size();
    // Grows to the worst case, then cuts back: five plain characters make room for 32 bytes and
    // keep 7. The growth may move the text, so latin1 must not be a view into json.
    json.resize(start + JsonLatin1MostBytes(latin1.size()));
    char* const end = WriteJsonLatin1(json.data() + start, latin1);
    json.resize(static_cast<std::size_t>(end - json.data()));
}

char* WriteJsonLatin1(char* at, std::string_view latin1) noexcept
{
    *at++ = '"';
    for (const char byte : latin1) {
        const auto code = static_cast<unsigned char>(byte);
        if (kKinds[code] == Plain) {
            *at++ = byte;
        } else {
            at = writeEscaped(at, code);
        }
    }
    *at++ = '"';
    return at;
}

void AppendJsonUtf8(std::string& json, std::string_view utf8)
{
    json += '"';
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(utf8, at, code);
        // After a bad byte the decoding starts again at the very next one, so a broken sequence
        // can give several U+FFFD but never swallows a good character after it.
        appendEscaped(json, length == 0 ? 0xfffd : code);
        at += length == 0 ? 1 : length;
    }
    json += '"';
}

bool AppendShortestNumber(std::string& text, double value)
{
    std::array<char, kShortestNumberMostBytes> buffer{};
    char* const end = WriteShortestNumber(buffer.data(), value);
    text.append(buffer.data(), end);
    return end != buffer.data();
}

char* WriteShortestNumber(char* at, double value) noexcept
{
    if (!std::isfinite(value)) {
        return at;
    }
    // Most values the device sends are hundredths (hPa from Pa, degrees from hundredths):
    // those below 10,000 are written here, as std::to_chars would write them, in a fraction
    // of its time. A double that is the nearest one to k/100 reads back from the decimal
    // k/100 and from no shorter decimal, and below 10,000 the fixed form is never longer
    // than the exponent form.
    const double hundredths = value * 100.0;
    // The size limit keeps the cast within a long, and dividing back proves that the value is the
    // double nearest to k/100. Negative zero is left to std::to_chars, as an integer would lose
    // its sign.
    if (std::abs(value) < 10000.0 && hundredths == std::trunc(hundredths) &&
        static_cast<double>(static_cast<long>(hundredths)) / 100.0 == value &&
        !(value == 0.0 && std::signbit(value))) {
        auto units = static_cast<long>(hundredths);
        // The sign is written apart because the whole part may be zero: -0.05 has units -5, and -5
        // / 100 is 0.
        if (units < 0) {
            *at++ = '-';
            units = -units;
        }
        at = std::to_chars(at, at + kShortestNumberMostBytes, units / 100).ptr;
        const long fraction = units % 100;
        // 1013.25 gives 101325 units and "1013.25"; 0.5 gives 50 units and "0.5", without the last
        // zero; 20.0 gets no point at all.
        if (fraction != 0) {
            *at++ = '.';
            *at++ = static_cast<char>('0' + fraction / 10);
            if (fraction % 10 != 0) {
                *at++ = static_cast<char>('0' + fraction % 10);
            }
        }
        return at;
    }
    return std::to_chars(at, at + kShortestNumberMostBytes, value).ptr;
}

void AppendJsonNumber(std::string& json, double value)
{
    if (!AppendShortestNumber(json, value)) {
        json += "null";
    }
}

const TJsonValue* FindJsonValue(const TJsonObject& object, std::string_view key) noexcept
{
    // Searches in the order of the text, so the first of several equal keys wins. The pointer
    // leads into the object and lasts only while that is left unchanged.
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
        // On failure latin1 keeps the characters converted so far.
        if (length == 0 || code > 0xff) {
            return false;
        }
        latin1 += static_cast<char>(code);
        at += length;
    }
    return true;
}

} // namespace nolvar
