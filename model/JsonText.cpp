#include "JsonText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <tuple>

namespace nolvar {

namespace {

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
    } else if (code < 0x800) {
        json += static_cast<char>(0xc0 | (code >> 6));
        json += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        json += static_cast<char>(0xe0 | (code >> 12));
        json += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        json += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        json += static_cast<char>(0xf0 | (code >> 18));
        json += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        json += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        json += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Decodes one UTF-8 character at text[at]; returns its length, or 0 for an invalid one.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& code) noexcept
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
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

class TParser
{
public:
    explicit TParser(std::string_view text) : FText(text) {}

    std::optional<TJsonObject> parseDocument(std::string& error)
    {
        TJsonObject object;
        skipSpace();
        if (!parseObject(&object, 0)) {
            error = FError;
            return std::nullopt;
        }
        skipSpace();
        if (FAt != FText.size()) {
            error = "unexpected text after the object at character " + std::to_string(FAt + 1);
            return std::nullopt;
        }
        return object;
    }

private:
    static constexpr int kMaxDepth = 32;

    bool fail(const char* what)
    {
        if (FAt >= FText.size()) {
            FError = std::string(what) + " at the end of the text";
        } else {
            FError = std::string(what) + " at character " + std::to_string(FAt + 1);
        }
        return false;
    }

    void skipSpace() noexcept
    {
        while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\t' ||
                                      FText[FAt] == '\n' || FText[FAt] == '\r')) {
            ++FAt;
        }
    }

    bool take(char expected)
    {
        skipSpace();
        if (FAt < FText.size() && FText[FAt] == expected) {
            ++FAt;
            return true;
        }
        return false;
    }

    // Fills object when given; otherwise only checks the text.
    bool parseObject(TJsonObject* object, int depth)
    {
        if (!take('{')) {
            return fail("expected '{'");
        }
        if (take('}')) {
            return true;
        }
        do {
            skipSpace();
            std::string key;
            if (!parseString(key)) {
                return false;
            }
            if (!take(':')) {
                return fail("expected ':'");
            }
            TJsonValue value;
            if (!parseValue(value, depth)) {
                return false;
            }
            if (object != nullptr) {
                object->emplace_back(std::move(key), std::move(value));
            }
        } while (take(','));
        return take('}') || fail("expected ',' or '}'");
    }

    bool parseArray(int depth)
    {
        ++FAt; // '['
        if (take(']')) {
            return true;
        }
        do {
            TJsonValue ignored;
            if (!parseValue(ignored, depth)) {
                return false;
            }
        } while (take(','));
        return take(']') || fail("expected ',' or ']'");
    }

    bool parseValue(TJsonValue& value, int depth)
    {
        skipSpace();
        if (FAt >= FText.size()) {
            return fail("expected a value");
        }
        const char first = FText[FAt];
        if (first == '"') {
            value.type = TJsonValue::TType::String;
            return parseString(value.text);
        }
        if (first == '{' || first == '[') {
            if (depth + 1 >= kMaxDepth) {
                return fail("values nested too deeply");
            }
            value.type = TJsonValue::TType::Composite;
            return first == '{' ? parseObject(nullptr, depth + 1) : parseArray(depth + 1);
        }
        for (const auto& [word, type, boolean] :
             {std::tuple{std::string_view("true"), TJsonValue::TType::Boolean, true},
              std::tuple{std::string_view("false"), TJsonValue::TType::Boolean, false},
              std::tuple{std::string_view("null"), TJsonValue::TType::Null, false}}) {
            if (FText.substr(FAt, word.size()) == word) {
                FAt += word.size();
                value.type = type;
                value.boolean = boolean;
                return true;
            }
        }
        value.type = TJsonValue::TType::Number;
        return parseNumber(value.number);
    }

    bool parseNumber(double& number)
    {
        // JSON's grammar is stricter than from_chars: no leading zeros, digits on both
        // sides of the point.
        const std::size_t start = FAt;
        const auto digits = [&] {
            const std::size_t from = FAt;
            while (FAt < FText.size() && FText[FAt] >= '0' && FText[FAt] <= '9') {
                ++FAt;
            }
            return FAt - from;
        };
        if (FAt < FText.size() && FText[FAt] == '-') {
            ++FAt;
        }
        const std::size_t integerStart = FAt;
        const std::size_t integerDigits = digits();
        if (integerDigits == 0 || (integerDigits > 1 && FText[integerStart] == '0')) {
            FAt = start;
            return fail("expected a value");
        }
        if (FAt < FText.size() && FText[FAt] == '.') {
            ++FAt;
            if (digits() == 0) {
                return fail("expected a digit");
            }
        }
        if (FAt < FText.size() && (FText[FAt] == 'e' || FText[FAt] == 'E')) {
            ++FAt;
            if (FAt < FText.size() && (FText[FAt] == '+' || FText[FAt] == '-')) {
                ++FAt;
            }
            if (digits() == 0) {
                return fail("expected a digit");
            }
        }
        const char* begin = FText.data() + start;
        const auto [end, status] = std::from_chars(begin, FText.data() + FAt, number);
        if (status != std::errc() || end != FText.data() + FAt) {
            FAt = start;
            return fail("a number beyond the range of a double");
        }
        return true;
    }

    bool parseHex4(char32_t& code)
    {
        if (FAt + 4 > FText.size()) {
            return fail("expected four hex digits");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char digit = FText[FAt++];
            code <<= 4;
            if (digit >= '0' && digit <= '9') {
                code |= static_cast<char32_t>(digit - '0');
            } else if (digit >= 'a' && digit <= 'f') {
                code |= static_cast<char32_t>(digit - 'a' + 10);
            } else if (digit >= 'A' && digit <= 'F') {
                code |= static_cast<char32_t>(digit - 'A' + 10);
            } else {
                --FAt;
                return fail("expected a hex digit");
            }
        }
        return true;
    }

    bool parseEscape(std::string& text)
    {
        static constexpr std::array<std::pair<char, char>, 8> kSimple = {{{'"', '"'},
                                                                          {'\\', '\\'},
                                                                          {'/', '/'},
                                                                          {'b', '\b'},
                                                                          {'f', '\f'},
                                                                          {'n', '\n'},
                                                                          {'r', '\r'},
                                                                          {'t', '\t'}}};
        const char kind = FText[FAt++];
        for (const auto& [name, character] : kSimple) {
            if (kind == name) {
                text += character;
                return true;
            }
        }
        if (kind != 'u') {
            --FAt;
            return fail("unknown escape");
        }
        char32_t code = 0;
        if (!parseHex4(code)) {
            return false;
        }
        if (code >= 0xd800 && code <= 0xdbff) {
            char32_t low = 0;
            if (FText.substr(FAt, 2) != "\\u") {
                return fail("expected the second half of a surrogate pair");
            }
            FAt += 2;
            if (!parseHex4(low)) {
                return false;
            }
            if (low < 0xdc00 || low > 0xdfff) {
                return fail("expected the second half of a surrogate pair");
            }
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        } else if (code >= 0xdc00 && code <= 0xdfff) {
            return fail("a lone second half of a surrogate pair");
        }
        // Control characters and quotes come back as themselves, not escaped again.
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else {
            appendEscaped(text, code);
        }
        return true;
    }

    bool parseString(std::string& text)
    {
        if (FAt >= FText.size() || FText[FAt] != '"') {
            return fail("expected a string");
        }
        ++FAt;
        while (FAt < FText.size()) {
            const char character = FText[FAt];
            if (character == '"') {
                ++FAt;
                return true;
            }
            if (character == '\\') {
                ++FAt;
                if (FAt >= FText.size()) {
                    break;
                }
                if (!parseEscape(text)) {
                    return false;
                }
                continue;
            }
            if (static_cast<unsigned char>(character) < 0x20) {
                return fail("a control character in a string");
            }
            char32_t code = 0;
            const std::size_t length = decodeUtf8(FText, FAt, code);
            if (length == 0) {
                return fail("invalid UTF-8");
            }
            text.append(FText.substr(FAt, length));
            FAt += length;
        }
        return fail("unterminated string");
    }

    std::string_view FText;
    std::size_t FAt = 0;
    std::string FError;
};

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
        const std::size_t length = decodeUtf8(utf8, at, code);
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

std::optional<TJsonObject> ParseJsonObject(std::string_view text, std::string& error)
{
    return TParser(text).parseDocument(error);
}

const TJsonValue* FindJsonValue(const TJsonObject& object, std::string_view key) noexcept
{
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
        const std::size_t length = decodeUtf8(utf8, at, code);
        if (length == 0 || code > 0xff) {
            return false;
        }
        latin1 += static_cast<char>(code);
        at += length;
    }
    return true;
}

} // namespace nolvar
