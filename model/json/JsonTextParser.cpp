// SPDX-License-Identifier: GPL-3.0-or-later
#include "json/JsonText.h"
#include "json/Utf8.h"

#include <array>
#include <charconv>
#include <system_error>
#include <tuple>

namespace nolvar {

namespace {

// Parses one JSON object by recursive descent, with a single cursor that all methods move forward.
// The document leads to an object, its values to strings, numbers, words or nested objects and
// arrays, which come back to the same value method. Only the outermost object's members are kept;
// deeper ones are checked and dropped. A failure records its message at the cursor and returns
// false, and each caller then returns at once, so the first error is the one reported. A parser
// serves for one text, as the cursor is never set back to the start.
class TParser
{
public:
    explicit TParser(std::string_view text) : FText(text) {}

    // Sets error only on failure; after a success it holds what it held before.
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
    // Bounds the recursion, and with it the stack that a deeply nested text can use.
    static constexpr int kMaxDepth = 32;

    // Returns false so that callers can return its result directly. The cursor must already stand
    // at the offending character; positions count bytes, from 1.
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

    // Skips spaces even when the character does not match, so a fail that follows points at the
    // character found instead. Sets no error itself, which lets callers try one character and then
    // another.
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
        // The loop below demands at least one member, so an empty object has to be caught here.
        if (take('}')) {
            return true;
        }
        do {
            // parseString does not skip spaces itself. After a comma it must find a quote, so a
            // trailing comma as in {"a":1,} is refused.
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
                // Equal keys are all kept, in the order of the text.
                object->emplace_back(std::move(key), std::move(value));
            }
        } while (take(','));
        return take('}') || fail("expected ',' or '}'");
    }

    bool parseArray(int depth)
    {
        // The caller has already seen the bracket.
        ++FAt; // '['
        if (take(']')) {
            return true;
        }
        do {
            // Elements are parsed in full, strings included, so that errors inside skipped arrays
            // are still found.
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
            // The outermost object has depth 0 and the deepest value allowed has depth 31, which
            // makes 32 levels in all.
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
            // Compares only the word's own length. In "truex" the word is taken here, and the x
            // then fails as neither a comma nor a closing bracket.
            if (FText.substr(FAt, word.size()) == word) {
                FAt += word.size();
                value.type = type;
                value.boolean = boolean;
                return true;
            }
        }
        // Whatever is left is tried as a number, so a stray letter is reported there as "expected
        // a value".
        value.type = TJsonValue::TType::Number;
        return parseNumber(value.number);
    }

    bool parseNumber(double& number)
    {
        // JSON's grammar is stricter than from_chars: no leading zeros, digits on both
        // sides of the point.
        const std::size_t start = FAt;
        // Moves over a run of digits and returns how many there were; zero means that a required
        // digit is missing.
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
        // "0" and "0.5" pass, "007" and a lone "-" do not. The cursor goes back so that the
        // message names the start of the value.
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
            // Leading zeros are allowed in an exponent, so only the presence of a digit is
            // checked.
            if (digits() == 0) {
                return fail("expected a digit");
            }
        }
        const char* begin = FText.data() + start;
        const auto [end, status] = std::from_chars(begin, FText.data() + FAt, number);
        // The grammar was checked above, so what fails here is the size, as with 1e999.
        if (status != std::errc() || end != FText.data() + FAt) {
            FAt = start;
            return fail("a number beyond the range of a double");
        }
        return true;
    }

    bool parseHex4(char32_t& code)
    {
        // Checked once for all four digits, so the loop can read without looking for the end.
        if (FAt + 4 > FText.size()) {
            return fail("expected four hex digits");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char digit = FText[FAt++];
            // Each digit moves the earlier ones up by four bits: "00e9" gives 0xe9.
            code <<= 4;
            if (digit >= '0' && digit <= '9') {
                code |= static_cast<char32_t>(digit - '0');
            } else if (digit >= 'a' && digit <= 'f') {
                code |= static_cast<char32_t>(digit - 'a' + 10);
            } else if (digit >= 'A' && digit <= 'F') {
                code |= static_cast<char32_t>(digit - 'A' + 10);
            } else {
                // Steps back onto the bad digit, which the read above has passed, so that the
                // message points at it.
                --FAt;
                return fail("expected a hex digit");
            }
        }
        return true;
    }

    // Starts at the character after the backslash, which the caller has made sure exists, and
    // leaves the cursor behind the whole escape.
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
            // At the end of the text substr gives a shorter piece, which simply does not match.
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
        AppendUtf8(text, code);
        return true;
    }

    // Appends to text without clearing it, so callers pass an empty one. On failure it may hold
    // the part read so far.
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
                // A backslash as the last character ends up as an unterminated string.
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
            // Decodes only to check and to learn the length; the original bytes are then copied
            // whole.
            const std::size_t length = DecodeUtf8(FText, FAt, code);
            if (length == 0) {
                return fail("invalid UTF-8");
            }
            text.append(FText.substr(FAt, length));
            FAt += length;
        }
        return fail("unterminated string");
    }

    // A view, so the text parsed must outlive the parser.
    std::string_view FText;
    std::size_t FAt = 0;
    std::string FError;
};

} // namespace

std::optional<TJsonObject> ParseJsonObject(std::string_view text, std::string& error)
{
    return TParser(text).parseDocument(error);
}

} // namespace nolvar
