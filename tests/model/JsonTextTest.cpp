// SPDX-License-Identifier: GPL-3.0-or-later
// The JSON the flight log is made of: what the parser takes and refuses, and the strings
// the writer makes.

#include "JsonText.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace nolvar {
namespace {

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
        EXPECT_EQ(error.empty(), ok) << text;
    }

    std::string error;
    const auto object =
        ParseJsonObject(R"({"d":"\u00e9\ud83d\ude00\/\"","n":-0.5e+3,"b":[[[]]]})", error);
    ASSERT_TRUE(object.has_value()) << error;
    EXPECT_EQ(FindJsonValue(*object, "d")->text, "\xc3\xa9\xf0\x9f\x98\x80/\"");
    EXPECT_EQ(FindJsonValue(*object, "n")->number, -500.0);
    EXPECT_EQ(FindJsonValue(*object, "b")->type, TJsonValue::TType::Composite);
    EXPECT_EQ(FindJsonValue(*object, "x"), nullptr);
    EXPECT_FALSE(ParseJsonObject(std::string(100, '[') + "{}", error).has_value());
    EXPECT_FALSE(
        ParseJsonObject("{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", error)
            .has_value());

    std::string utf8;
    AppendJsonUtf8(utf8, "ok \xc3\xa9 bad \xff\xc3");
    EXPECT_EQ(utf8, "\"ok \xc3\xa9 bad \xef\xbf\xbd\xef\xbf\xbd\"");
    EXPECT_EQ(JsonString("\"\\\r\n\t\x01\x7f\xb0"), R"("\"\\\r\n\t\u0001\u007f)"
                                                    "\xc2\xb0\"");
}

} // namespace
} // namespace nolvar
