// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "json/IsoTime.h"
#include "json/JsonText.h"

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nolvar {

// A key of an object with its punctuation, ,"name": , padded so that it is copied whole in
// one go.
struct TJsonKey
{
    static constexpr std::size_t kMost = 32;
    std::array<char, kMost> text{};
    std::size_t size = 0;

    // NOLINTNEXTLINE(google-explicit-constructor): keys are written as plain literals
    template <std::size_t N> consteval TJsonKey(const char (&literal)[N])
    {
        const std::string_view name(literal, N - 1);
        const std::string_view before = ",\"";
        const std::string_view after = "\":";
        if (before.size() + name.size() + after.size() > kMost) {
            throw std::length_error("key too long"); // stops the build
        }
        for (const std::string_view part : {before, name, after}) {
            for (const char c : part) {
                text[size++] = c;
            }
        }
    }
};

// Writes one line of JSON (an object, with its "\n") straight onto the end of a text through
// a cursor, for texts made in bulk such as the flight log. The caller writes the opening
// brace and the first member; Finish writes the closing brace and trims the text to what was
// written. Room is made up front for what the line usually takes; a piece that would not fit
// grows the text first, so a wrong guess costs time, never safety. The pieces are inlined,
// so that each key is copied from the program's constants straight into the text.
class TJsonLineWriter
{
public:
    TJsonLineWriter(std::string& out, std::size_t expected) : FOut(out)
    {
        Reserve(out.size(), expected);
    }
    TJsonLineWriter(const TJsonLineWriter&) = delete;
    TJsonLineWriter& operator=(const TJsonLineWriter&) = delete;

    void Finish()
    {
        Raw("}\n");
        FOut.resize(Written());
    }

    [[gnu::always_inline]] void Raw(std::string_view text)
    {
        std::memcpy(Room(text.size()), text.data(), text.size());
        FAt += text.size();
    }
    // The time in ISO 8601, quoted.
    [[gnu::always_inline]] void Time(TReceiveTime time)
    {
        Raw("\"");
        FAt = WriteIsoTime(Room(kIsoTimeBytes), time);
        Raw("\"");
    }
    // Literal keys are template arguments, held among the program's constants.
    template <TJsonKey key> [[gnu::always_inline]] void Key() { Key(key); }
    [[gnu::always_inline]] void Key(const TJsonKey& key)
    {
        std::memcpy(Room(TJsonKey::kMost), key.text.data(), TJsonKey::kMost);
        FAt += key.size;
    }
    [[gnu::always_inline]] void Latin1(std::string_view text)
    {
        FAt = WriteJsonLatin1(Room(JsonLatin1MostBytes(text.size())), text);
    }
    void Utf8(std::string_view text)
    {
        FOut.resize(Written());
        AppendJsonUtf8(FOut, text);
        Reserve(FOut.size(), kSlack);
    }
    [[gnu::always_inline]] void Number(double value)
    {
        char* const at = Room(kShortestNumberMostBytes);
        FAt = WriteShortestNumber(at, value);
        if (FAt == at) { // JSON has no infinities nor NaN
            Raw("null");
        }
    }
    // Any integer type, so that an unsigned count beyond the signed range keeps its value.
    template <std::integral T> [[gnu::always_inline]] void Integer(T value)
    {
        constexpr std::size_t kMost = 24;
        char* const at = Room(kMost);
        FAt = std::to_chars(at, at + kMost, value).ptr;
    }
    [[gnu::always_inline]] void Bool(bool value) { Raw(value ? "true" : "false"); }

    template <TJsonKey name> [[gnu::always_inline]] void NumberField(double value)
    {
        NumberField(name, value);
    }
    [[gnu::always_inline]] void NumberField(const TJsonKey& name, double value)
    {
        Key(name);
        Number(value);
    }
    template <TJsonKey name, std::integral T> [[gnu::always_inline]] void IntegerField(T value)
    {
        IntegerField(name, value);
    }
    template <std::integral T>
    [[gnu::always_inline]] void IntegerField(const TJsonKey& name, T value)
    {
        Key(name);
        Integer(value);
    }
    template <TJsonKey name> [[gnu::always_inline]] void BoolField(bool value)
    {
        BoolField(name, value);
    }
    [[gnu::always_inline]] void BoolField(const TJsonKey& name, bool value)
    {
        Key(name);
        Bool(value);
    }

private:
    static constexpr std::size_t kSlack = 256;

    std::size_t Written() const { return static_cast<std::size_t>(FAt - FOut.data()); }
    // Where `bytes` more can be written.
    [[gnu::always_inline]] char* Room(std::size_t bytes)
    {
        if (static_cast<std::size_t>(FEnd - FAt) < bytes) {
            Reserve(Written(), bytes + kSlack);
        }
        return FAt;
    }
    void Reserve(std::size_t written, std::size_t more)
    {
        FOut.resize(written + more);
        FAt = FOut.data() + written;
        FEnd = FOut.data() + FOut.size();
    }

    std::string& FOut;
    char* FAt = nullptr;
    char* FEnd = nullptr;
};

} // namespace nolvar
