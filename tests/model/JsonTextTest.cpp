// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON the flight log is made of: what the parser takes and refuses, and the strings
// the writer makes.

#include "json/JsonText.h"

#include "json/JsonLineWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

namespace nolvar {
namespace {

// Hundredths below 10,000 have their own quick path; it must write what std::to_chars
// writes, for every one of them and for their neighbours that are not hundredths.
TEST(JsonText, NumbersAreTheShortestTextThatReadsBack)
{
    // The reference text. The shortest form of a double takes at most 24 characters, so 64 leave
    // ample room and the error code is not looked at.
    const auto toChars = [](double value) {
        std::array<char, 64> buffer{};
        return std::string(buffer.data(),
                           std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr);
    };
    const auto shortest = [](double value) {
        std::string text;
        AppendShortestNumber(text, value);
        return text;
    };
    // Runs from -10,001.00 to 10,001.00, so both ends of the quick path are crossed by a hundred
    // values.
    for (long units = -1'000'100; units <= 1'000'100; ++units) {
        // Dividing the whole number gives the double nearest to the decimal, while adding up steps
        // of 0.01 would drift away from it. Zero comes out positive here, which is why -0.0 has
        // its own case below.
        const double value = static_cast<double>(units) / 100.0;
        ASSERT_EQ(shortest(value), toChars(value)) << units;
        // The next double upwards differs in its last bit alone, so it must not be taken for a
        // hundredth. After 0 it is the smallest denormal number.
        const double next = std::nextafter(value, 1e9);
        ASSERT_EQ(shortest(next), toChars(next)) << units;
    }
    // The shortest text may be the one with an exponent: 1e+05 has five characters and 100000 has
    // six.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {-23.45, "-23.45"},
        {1013.25, "1013.25"},
        {900.5, "900.5"},
        {1e-07, "1e-07"},
        {100000.0, "1e+05"},
        {8.63884765625, "8.63884765625"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortest(value), text) << text;
    }
    // The same string goes through all three calls. Comparing it with "null" at the end therefore
    // also shows that the two refused numbers appended nothing.
    std::string json;
    EXPECT_FALSE(AppendShortestNumber(json, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(AppendShortestNumber(json, std::nan("")));
    AppendJsonNumber(json, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(json, "null");
}

// Every byte value, wherever it is in a device's text, comes out as it would alone, and
// leaves the plain text around it as it was.
TEST(JsonText, EveryLatin1ByteAnywhereInTheText)
{
    for (int code = 0; code < 256; ++code) {
        const char byte = static_cast<char>(code);
        std::string alone;
        // The reference goes through the UTF-8 function, so a code from 0x80 up is first encoded
        // by hand in two bytes: 0xe9 gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
        AppendJsonUtf8(alone, code < 0x80 ? std::string(1, byte)
                                          : std::string{static_cast<char>(0xc0 | (code >> 6)),
                                                        static_cast<char>(0x80 | (code & 0x3f))});
        // Takes off the quotes around the text, leaving the byte's own form, which may be one
        // character or a whole escape.
        alone = alone.substr(1, alone.size() - 2);
        for (std::size_t place = 0; place < 20; ++place) {
            std::string text(20, 'a');
            text[place] = byte;
            const std::string expected =
                '"' + text.substr(0, place) + alone + text.substr(place + 1) + '"';
            ASSERT_EQ(JsonString(text), expected) << "byte " << code << " at " << place;
        }
    }
}

// The writer makes room for what it was told to expect; everything past that must still
// arrive whole, after what the text held before.
TEST(JsonLineWriter, GrowsPastWhatItExpected)
{
    std::string text = "before\n";
    // Each of these bytes is written as a six-character escape, so 300 bytes become 1800
    // characters, far more than the expected size of 0 given to the writer.
    const std::string latin1(300, '\x01');
    TJsonLineWriter out(text, 0);
    // Raw text opens the object and names the first field, so the time follows as a bare value.
    // The later keys bring their own comma, quotes and colon.
    out.Raw(R"({"t":)");
    out.Time(TReceiveTime{});
    out.Key<"a">();
    out.Latin1(latin1);
    out.NumberField<"n">(-0.5);
    out.NumberField<"inf">(std::numeric_limits<double>::infinity());
    out.IntegerField<"i">(-1234567890123LL);
    out.BoolField<"b">(false);
    out.Key<"u">();
    out.Utf8("\xc3\xa9");
    // Adds the closing brace and the line feed, so the text is a complete line from here on.
    out.Finish();

    std::string expected = "before\n{\"t\":\"1970-01-01T00:00:00.000Z\",\"a\":\"";
    for (std::size_t i = 0; i < latin1.size(); ++i) {
        expected += "\\u0001";
    }
    // The two UTF-8 bytes stand in an ordinary literal of their own because a raw string would
    // keep the backslashes as text.
    expected += R"(","n":-0.5,"inf":null,"i":-1234567890123,"b":false,"u":")"
                "\xc3\xa9"
                R"("})";
    expected += '\n';
    EXPECT_EQ(text, expected);
}

TEST(JsonText, ParsesWhatJsonAllowsAndNothingElse)
{
    struct TCase
    {
        const char* text;
        bool ok;
    };
    for (const auto& [text, ok] : std::initializer_list<TCase>{
             {R"({})", true},
             {R"( {"a" : 1 , "b":[1,{"c":null}] } )", true},
             {R"({"a":-0.5e+3,"b":true,"c":false,"d":"\u00e9\ud83d\ude00\/\b\f\n\r\t"})", true},
             {R"({"a":01})", false},
             {R"({"a":1.})", false},
             {R"({"a":.5})", false},
             {R"({"a":1e400})", false},
             {R"({"a":"\ud83d"})", false},
             {R"({"a":"\x"})", false},
             {"{\"a\":\"\x01\"}", false},
             {"{\"a\":\"\xff\"}", false},
             {R"({"a":1,})", false},
             {R"({"a":1} x)", false},
             {R"([1])", false},
             {R"({"a":tru})", false},
         }) {
        std::string error;
        EXPECT_EQ(ParseJsonObject(text, error).has_value(), ok) << text << ": " << error;
        // The error text is filled exactly when the parse fails, so a caller can rely on either
        // sign.
        EXPECT_EQ(error.empty(), ok) << text;
    }

    std::string error;
    const auto object =
        ParseJsonObject(R"({"d":"\u00e9\ud83d\ude00\/\"","n":-0.5e+3,"b":[[[]]]})", error);
    // Stops the test here on failure, because the lines below dereference the object.
    ASSERT_TRUE(object.has_value()) << error;
    EXPECT_EQ(FindJsonValue(*object, "d")->text, "\xc3\xa9\xf0\x9f\x98\x80/\"");
    EXPECT_EQ(FindJsonValue(*object, "n")->number, -500.0);
    // Nested arrays and objects are reported by this one type.
    EXPECT_EQ(FindJsonValue(*object, "b")->type, TJsonValue::TType::Composite);
    EXPECT_EQ(FindJsonValue(*object, "x"), nullptr);
    EXPECT_FALSE(ParseJsonObject(std::string(100, '[') + "{}", error).has_value());
    // This text is balanced and would be valid JSON, so what refuses it is the depth of 100; the
    // three levels above are accepted.
    EXPECT_FALSE(
        ParseJsonObject("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", error)
            .has_value());

    std::string utf8;
    // The byte 0xff and the sequence cut off after 0xc3 are replaced one by one, each by U+FFFD,
    // and the valid two-byte character before them passes unchanged.
    AppendJsonUtf8(utf8, "ok \xc3\xa9 bad \xff\xc3");
    EXPECT_EQ(utf8, "\"ok \xc3\xa9 bad \xef\xbf\xbd\xef\xbf\xbd\"");
    // This function reads its input as Latin-1, so 0xb0 becomes the two bytes c2 b0. 0x7f is
    // escaped as well, though JSON would allow it as it is.
    EXPECT_EQ(JsonString("\"\\\r\n\t\x01\x7f\xb0"), R"("\"\\\r\n\t\u0001\u007f)"
                                                    "\xc2\xb0\"");
}

} // namespace
} // namespace nolvar
