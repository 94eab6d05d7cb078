// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the flight is shared: the broker that --mqtt names and the topic prefix under which
// everything is published.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nolvar {

// A broker address or topic prefix that cannot be used; what() says why, in words an
// operator can act on, and never repeats a password.
class EMqttSetting : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::uint16_t kMqttPort = 1883;
inline constexpr std::uint16_t kMqttsPort = 8883;

struct TMqttUrl
{
    bool secure = false; // mqtts://: TLS with the broker's certificate checked
    std::string host;    // a name or an address; an IPv6 address without its brackets
    std::uint16_t port = kMqttPort;
    std::string user; // empty: connect without a user name

    friend bool operator==(const TMqttUrl&, const TMqttUrl&) = default;
};

// Reads "mqtt://[user@]host[:port]" or "mqtts://[user@]host[:port]". The scheme may be in
// any letter case; an IPv6 address goes in brackets ("mqtt://[::1]:1884"); one "/" may
// follow. The port defaults to 1883 (mqtt) or 8883 (mqtts). Throws EMqttSetting for any
// other scheme, a missing host, an empty user name, a port outside 1 to 65535, a path or
// query, and for a password in the URL (it belongs in the environment or a file).
TMqttUrl ParseMqttUrl(std::string_view text);

// The URL again, for messages and status texts: scheme, user, host and port.
std::string MqttUrlText(const TMqttUrl& url);

// Checks a topic prefix given by the operator and returns it without trailing "/". Throws
// EMqttSetting for an empty prefix, one that holds the wildcards "+" or "#", a null
// character, or nothing but slashes.
std::string MqttTopicPrefix(std::string_view prefix);

// "nolvar/" and the host name, with characters that a topic cannot carry ("+", "#", "/")
// replaced by "_"; "nolvar" alone for an empty host name.
std::string DefaultMqttTopicPrefix(std::string_view hostName);

} // namespace nolvar
