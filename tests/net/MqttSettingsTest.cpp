// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttSettings.h"

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace nolvar {
namespace {

using test::TTempDir;

// Checks how MqttSettingsFrom turns raw options, the environment's password, a host name and a
// process number into finished settings. Options fills in the address alone, and the tests then
// change single fields. Accepted input is judged by the settings returned, refused input by the
// text that MessageOf takes from the exception. Password and CA files are made in a temporary
// folder owned by the test that needs them.
TMqttOptions Options(std::string url)
{
    TMqttOptions options;
    options.url = std::move(url);
    return options;
}

// Gives the text of a refusal, or "accepted" when nothing was thrown, so a search for an expected
// phrase fails on it. Only EMqttSetting is caught; another exception type would fail the test.
std::string MessageOf(const TMqttOptions& options, const char* environmentPassword = nullptr)
{
    try {
        MqttSettingsFrom(options, environmentPassword, "gs", 1);
    } catch (const EMqttSetting& error) {
        return error.what();
    }
    return "accepted";
}

TEST(MqttSettingsFrom, DefaultsToTheHostsPrefixAndAClientIdOfHostAndProcess)
{
    const TMqttSettings settings =
        MqttSettingsFrom(Options("mqtt://localhost"), nullptr, "field-laptop", 4242);
    EXPECT_EQ(settings.url.host, "localhost");
    EXPECT_EQ(settings.topicPrefix, "nolvar/field-laptop");
    EXPECT_EQ(settings.clientId, "nolvar-field-laptop-4242");
    EXPECT_FALSE(settings.password.has_value());
    EXPECT_EQ(settings.firstRetry.count(), 1000);
    EXPECT_EQ(settings.lastRetry.count(), 30000);

    TMqttOptions options = Options("mqtt://localhost");
    // The slash at the end must go, leaving "team/flight-7".
    options.topicPrefix = "team/flight-7/";
    EXPECT_EQ(MqttSettingsFrom(options, nullptr, "x", 1).topicPrefix, "team/flight-7");
    // MQTT allows # only in subscriptions, so a prefix for topics to publish under cannot hold it.
    options.topicPrefix = "team/#";
    EXPECT_NE(MessageOf(options).find("wildcard"), std::string::npos);
}

TEST(MqttSettingsFrom, ThePasswordComesFromTheFileElseFromTheEnvironment)
{
    TTempDir dir;
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // it is read. Only the first line counts, without its carriage return.
    std::ofstream(dir.file("pw")) << "from-file\r\nsecond line\n";
    TMqttOptions options = Options("mqtt://team@broker");
    EXPECT_EQ(MqttSettingsFrom(options, "from-env", "gs", 1).password, "from-env");
    options.passwordFile = dir.file("pw");
    EXPECT_EQ(MqttSettingsFrom(options, "from-env", "gs", 1).password, "from-file");

    // Without a user name the environment's password is not for this broker.
    EXPECT_FALSE(MqttSettingsFrom(Options("mqtt://broker"), "from-env", "gs", 1).password);
}

TEST(MqttSettingsFrom, RefusesFilesItCannotUseWithoutShowingThePassword)
{
    TTempDir dir;
    // An empty first line means no password, even though the second line has text.
    std::ofstream(dir.file("empty")) << "\nsecret-on-line-2\n";
    std::ofstream(dir.file("pw")) << "s3cret\n";

    TMqttOptions options = Options("mqtt://team@broker");
    options.passwordFile = dir.file("missing");
    EXPECT_NE(MessageOf(options).find("cannot read the password file " + dir.file("missing") +
                                      ": No such file or directory"),
              std::string::npos);
    options.passwordFile = dir.file("empty");
    EXPECT_NE(MessageOf(options).find("holds no password"), std::string::npos);

    options = Options("mqtt://broker");
    options.passwordFile = dir.file("pw");
    // Kept because it is searched twice: for the reason, and for the password that must not
    // appear.
    const std::string noUser = MessageOf(options);
    EXPECT_NE(noUser.find("needs a user name"), std::string::npos) << noUser;
    EXPECT_EQ(noUser.find("s3cret"), std::string::npos);

    options = Options("mqtts://broker");
    options.caFile = dir.file("no-ca.crt");
    EXPECT_NE(MessageOf(options).find("cannot read the CA file"), std::string::npos);
    options = Options("mqtt://broker");
    // This file exists, so the refusal comes from the plain mqtt address.
    options.caFile = dir.file("pw");
    EXPECT_NE(MessageOf(options).find("needs a TLS address"), std::string::npos);
}

} // namespace
} // namespace nolvar
