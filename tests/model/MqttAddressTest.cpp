// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MqttAddress.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace nolvar {
namespace {

struct TUrlCase
{
    const char* text;
    TMqttUrl url;
};

void PrintTo(const TUrlCase& c, std::ostream* os)
{
    *os << c.text;
}

class ParseMqttUrlTest : public testing::TestWithParam<TUrlCase>
{};

TEST_P(ParseMqttUrlTest, ReadsSchemeUserHostAndPort)
{
    EXPECT_EQ(ParseMqttUrl(GetParam().text), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ParseMqttUrlTest,
    testing::Values(TUrlCase{"mqtt://localhost", {false, "localhost", 1883, ""}},
                    TUrlCase{"mqtts://broker.example.org", {true, "broker.example.org", 8883, ""}},
                    TUrlCase{"mqtt://127.0.0.1:1884", {false, "127.0.0.1", 1884, ""}},
                    TUrlCase{"mqtts://team@broker:443/", {true, "broker", 443, "team"}},
                    TUrlCase{"MQTT://Host", {false, "Host", 1883, ""}},
                    TUrlCase{"mqtt://[::1]", {false, "::1", 1883, ""}},
                    TUrlCase{"mqtt://ops@[fe80::1%25eth0]:65535",
                             {false, "fe80::1%25eth0", 65535, "ops"}},
                    TUrlCase{"mqtt://a@b@host:1", {false, "host", 1, "a@b"}}));

struct TBadUrlCase
{
    const char* text;
    const char* says; // a part of the message
};

void PrintTo(const TBadUrlCase& c, std::ostream* os)
{
    *os << c.text;
}

class BadMqttUrlTest : public testing::TestWithParam<TBadUrlCase>
{};

TEST_P(BadMqttUrlTest, IsRefusedWithAReason)
{
    try {
        ParseMqttUrl(GetParam().text);
        FAIL() << "accepted";
    } catch (const EMqttSetting& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, BadMqttUrlTest,
    testing::Values(TBadUrlCase{"localhost", "must start with mqtt:// or mqtts://"},
                    TBadUrlCase{"", "must start with mqtt:// or mqtts://"},
                    TBadUrlCase{"tcp://localhost:1883", "not tcp://"},
                    TBadUrlCase{"ws://localhost", "not ws://"},
                    TBadUrlCase{"mqtt://", "no broker host"},
                    TBadUrlCase{"mqtt://user@", "no broker host"},
                    TBadUrlCase{"mqtt://:1883", "no broker host"},
                    TBadUrlCase{"mqtt://@host", "empty user name"},
                    TBadUrlCase{"mqtt://host:", "no port after"},
                    TBadUrlCase{"mqtt://host:0", "bad port \"0\""},
                    TBadUrlCase{"mqtt://host:65536", "bad port \"65536\""},
                    TBadUrlCase{"mqtt://host:18x3", "bad port \"18x3\""},
                    TBadUrlCase{"mqtt://host:-1", "bad port \"-1\""},
                    TBadUrlCase{"mqtt://host/nolvar", "no path or query"},
                    TBadUrlCase{"mqtt://host?x=1", "no path or query"},
                    TBadUrlCase{"mqtt://::1:1883", "IPv6 address goes in brackets"},
                    TBadUrlCase{"mqtt://[::1", "no \"]\""},
                    TBadUrlCase{"mqtt://[::1]1883", "only \":port\""},
                    TBadUrlCase{"mqtt://bro ker", "space or a control character"},
                    TBadUrlCase{"mqtt://us\ter@host", "space or a control character"}));

TEST(ParseMqttUrl, APasswordInTheAddressIsRefusedWithoutRepeatingIt)
{
    try {
        ParseMqttUrl("mqtts://team:s3cret-Pw@broker:8883");
        FAIL() << "accepted";
    } catch (const EMqttSetting& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("NOLVAR_MQTT_PASSWORD"), std::string::npos) << message;
        EXPECT_NE(message.find("--mqtt-password-file"), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
}

TEST(MqttUrlText, GivesSchemeUserHostAndPort)
{
    EXPECT_EQ(MqttUrlText(ParseMqttUrl("mqtt://localhost")), "mqtt://localhost:1883");
    EXPECT_EQ(MqttUrlText(ParseMqttUrl("mqtts://ops@[::1]/")), "mqtts://ops@[::1]:8883");
}

TEST(MqttTopicPrefix, KeepsAUsablePrefixAndDropsTrailingSlashes)
{
    EXPECT_EQ(MqttTopicPrefix("nolvar/field-laptop"), "nolvar/field-laptop");
    EXPECT_EQ(MqttTopicPrefix("team/flight 7//"), "team/flight 7");
    EXPECT_EQ(MqttTopicPrefix("/abs"), "/abs");
}

TEST(MqttTopicPrefix, RefusesWhatCannotBePublishedUnder)
{
    for (const std::string_view prefix :
         {std::string_view(""), std::string_view("team/+"), std::string_view("team/#"),
          std::string_view("a\0b", 3), std::string_view("//")}) {
        EXPECT_THROW(MqttTopicPrefix(prefix), EMqttSetting) << prefix;
    }
}

TEST(DefaultMqttTopicPrefix, IsNolvarSlashTheHostName)
{
    EXPECT_EQ(DefaultMqttTopicPrefix("field-laptop"), "nolvar/field-laptop");
    EXPECT_EQ(DefaultMqttTopicPrefix("odd+host#/x"), "nolvar/odd_host__x");
    EXPECT_EQ(DefaultMqttTopicPrefix(""), "nolvar");
}

} // namespace
} // namespace nolvar
