// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nolvar {

namespace {

// Builds the publisher's settings from the options, the environment's password and the host name,
// and throws EMqttSetting for combinations that cannot work. The address is parsed first, because
// the password and CA file checks depend on its user name and on whether it uses TLS. Files are
// held by a unique_ptr with this deleter, so they are closed on the throwing paths too.
struct TFileCloser
{
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

std::unique_ptr<std::FILE, TFileCloser> OpenForReading(const std::string& path,
                                                       std::string_view what)
{
    std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // Saved at once, since building the message may change errno.
        const int code = errno;
        throw EMqttSetting("cannot read the " + std::string(what) + " " + path + ": " +
                           std::strerror(code));
    }
    return file;
}

// The first line, without its line end.
std::string ReadPasswordFile(const std::string& path)
{
    const auto file = OpenForReading(path, "password file");
    std::string password;
    // c stays an int so that a byte of 0xFF is not taken for EOF.
    for (int c = std::fgetc(file.get()); c != EOF && c != '\n'; c = std::fgetc(file.get())) {
        password += static_cast<char>(c);
    }
    // EOF also stands for a read error; without this check a partly read password would pass as
    // whole.
    if (std::ferror(file.get())) {
        throw EMqttSetting("cannot read the password file " + path);
    }
    // A line "abc\r\n" gives "abc"; just one carriage return is removed.
    if (password.ends_with('\r')) {
        password.pop_back();
    }
    if (password.empty()) {
        throw EMqttSetting("the password file " + path + " holds no password on its first line");
    }
    return password;
}

} // namespace

TMqttSettings MqttSettingsFrom(const TMqttOptions& options, const char* environmentPassword,
                               std::string_view hostName, long processId)
{
    TMqttSettings settings;
    settings.url = ParseMqttUrl(options.url);
    settings.topicPrefix = options.topicPrefix.empty() ? DefaultMqttTopicPrefix(hostName)
                                                       : MqttTopicPrefix(options.topicPrefix);
    settings.clientId = "nolvar-" + std::string(hostName) + "-" + std::to_string(processId);

    // A password file wins over the environment. Without a user name the file is an error, whereas
    // the environment's password is ignored.
    if (!options.passwordFile.empty()) {
        if (settings.url.user.empty()) {
            throw EMqttSetting("a password file needs a user name in the broker address "
                               "(mqtt://user@host)");
        }
        settings.password = ReadPasswordFile(options.passwordFile);
    } else if (environmentPassword != nullptr && !settings.url.user.empty()) {
        settings.password = std::string(environmentPassword);
    }

    if (!options.caFile.empty()) {
        if (!settings.url.secure) {
            throw EMqttSetting("--mqtt-cafile needs a TLS address (mqtts://)");
        }
        // Opened only to report an unreadable file early; the handle closes at the end of this
        // statement.
        OpenForReading(options.caFile, "CA file");
        settings.caFile = options.caFile;
    }
    return settings;
}

bool PasswordInClear(const TMqttSettings& settings) noexcept
{
    return settings.password.has_value() && !settings.url.user.empty() && !settings.url.secure;
}

} // namespace nolvar
