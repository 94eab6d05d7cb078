// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "share/MqttAddress.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nolvar {

// Everything the publisher needs to reach its broker.
struct TMqttSettings
{
    TMqttUrl url;
    std::optional<std::string> password; // only with a user name; never shown
    std::string caFile;                  // mqtts: the CA certificates; empty: the system's
    std::string topicPrefix;
    std::string clientId;
    std::size_t queueCapacity = 10000; // messages waiting for the broker
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds lastRetry{30000}; // the wait doubles up to this
    // Takes the worker's wait before another attempt, given its length, in place of the
    // worker's own wait on its clock; it must return promptly. Empty in the program; tests
    // see the waits here without taking them.
    std::function<void(std::chrono::milliseconds wait)> retryWait;
    int keepAliveSeconds = 15;
};

// Whether the settings send a password without TLS (mqtt://), where anyone on the way to
// the broker can read it.
bool PasswordInClear(const TMqttSettings& settings) noexcept;

// The MQTT options as given on the command line.
struct TMqttOptions
{
    std::string url;          // --mqtt URL
    std::string caFile;       // --mqtt-cafile FILE
    std::string topicPrefix;  // --mqtt-topic PREFIX; empty: nolvar/<host name>
    std::string passwordFile; // --mqtt-password-file FILE
};

// Checks the options and gathers the settings. The password comes from the first line of
// the password file when one is given, else from environmentPassword (the value of
// NOLVAR_MQTT_PASSWORD, null when unset), which is ignored when the address names no user.
// The client identifier is "nolvar-<host name>-<process id>". Throws EMqttSetting for a
// bad address or prefix, a password file without a user name, a password file or CA file
// that cannot be read, an empty password file, and a CA file with a plain mqtt:// address.
// No message ever holds the password.
TMqttSettings MqttSettingsFrom(const TMqttOptions& options, const char* environmentPassword,
                               std::string_view hostName, long processId);

} // namespace nolvar
