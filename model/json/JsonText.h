// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// JSON text for the files and outputs of the program: strings, numbers and one-line objects
// with plain values. Enough of JSON (RFC 8259) to write and read back the flight log and
// the replay tool's output, with no dependency and no locale in play.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolvar {

// A text of the device line (one byte per character, Latin-1) as a JSON string literal in
// UTF-8: every byte 0 to 255 becomes the character of the same code, with quotes,
// backslashes and control characters escaped, so every byte reads back as it was.
std::string JsonString(std::string_view latin1);
void AppendJsonLatin1(std::string& json, std::string_view latin1);
// The same written at `at`, which must have room for JsonLatin1MostBytes(latin1.size());
// returns the end of what was written.
char* WriteJsonLatin1(char* at, std::string_view latin1) noexcept;
inline constexpr std::size_t kJsonMostBytesPerLatin1 = 6; // a \u00XX escape
constexpr std::size_t JsonLatin1MostBytes(std::size_t latin1Bytes) noexcept
{
    return kJsonMostBytesPerLatin1 * latin1Bytes + 2; // and the quotes
}

// A UTF-8 text (a path, an error message) as a JSON string literal. A byte that is not part
// of valid UTF-8 becomes U+FFFD.
void AppendJsonUtf8(std::string& json, std::string_view utf8);

// The shortest decimal text that reads back as the same double, with a "." point whatever
// the locale ("0.1", "101325", "1e-07"). Appends nothing and returns false for infinities
// and NaN.
bool AppendShortestNumber(std::string& text, double value);
// The same written at `at`, which must have room for kShortestNumberMostBytes; returns the
// end of what was written, or at itself for infinities and NaN.
inline constexpr std::size_t kShortestNumberMostBytes = 32;
char* WriteShortestNumber(char* at, double value) noexcept;
// The same in JSON, where infinities and NaN, which JSON cannot hold, are "null".
void AppendJsonNumber(std::string& json, double value);

// One value of a parsed object. Strings are held in UTF-8; arrays and nested objects are
// checked and skipped (Composite), so that a newer writer's additions do not stop a reader.
struct TJsonValue
{
    enum class TType
    {
        Null,
        Boolean,
        Number,
        String,
        Composite,
    };
    TType type = TType::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
};

using TJsonObject = std::vector<std::pair<std::string, TJsonValue>>;

// Parses text that must be one JSON object and nothing else (spaces around it allowed).
// Returns nothing and sets error (what is wrong and at which character) when it is not.
std::optional<TJsonObject> ParseJsonObject(std::string_view text, std::string& error);

// The value of a key; null when the object has no such key (the first one counts).
const TJsonValue* FindJsonValue(const TJsonObject& object, std::string_view key) noexcept;

// A UTF-8 text whose characters are all in Latin-1, as one byte per character; false when a
// character is beyond U+00FF.
bool Latin1FromUtf8(std::string_view utf8, std::string& latin1);

} // namespace nolvar
