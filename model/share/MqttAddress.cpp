// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MqttAddress.h"

#include <algorithm>
#include <cctype>

namespace nolvar {

namespace {

constexpr std::string_view kSchemeSeparator = "://";

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // above 127 can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower;
}

// Refuses only the space, the ASCII control characters and DEL. Bytes from 128 up pass, so UTF-8
// names are accepted, and so does an empty text, which callers check for themselves.
bool IsPrintable(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code > 32 && code != 127;
    });
}

std::uint16_t ReadPort(std::string_view text)
{
    const auto fail = [&] {
        throw EMqttSetting("bad port \"" + std::string(text) +
                           "\" in the broker address: a number from 1 to 65535");
    };
    // Five digits at most keep the sum below within 99999, so it cannot overflow. Leading zeros
    // count towards the five: "01883" reads as 1883, "001883" is refused.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail();
    }
    unsigned value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) {
        fail();
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace

TMqttUrl ParseMqttUrl(std::string_view text)
{
    const std::size_t separator = text.find(kSchemeSeparator);
    if (separator == std::string_view::npos) {
        throw EMqttSetting("the broker address must start with mqtt:// or mqtts:// (for "
                           "example mqtt://localhost)");
    }
    TMqttUrl url;
    const std::string scheme = Lower(text.substr(0, separator));
    if (scheme == "mqtts") {
        url.secure = true;
        url.port = kMqttsPort;
    } else if (scheme != "mqtt") {
        throw EMqttSetting("the broker address must start with mqtt:// or mqtts://, not " +
                           std::string(text.substr(0, separator)) + "://");
    }

    std::string_view rest = text.substr(separator + kSchemeSeparator.size());
    if (rest.ends_with('/')) {
        rest.remove_suffix(1);
    }
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        throw EMqttSetting("the broker address takes no path or query: " + scheme +
                           "://[user@]host[:port]");
    }

    // The last "@" divides user from host, so a user name may itself contain one: "a@b@broker" has
    // the user "a@b".
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            // The text after the colon is a password: never repeat it.
            throw EMqttSetting("no password in the broker address: give it in the "
                               "environment variable NOLVAR_MQTT_PASSWORD or in a file named "
                               "by --mqtt-password-file");
        }
        if (user.empty()) {
            throw EMqttSetting("empty user name before \"@\" in the broker address");
        }
        if (!IsPrintable(user)) {
            throw EMqttSetting("the user name in the broker address holds a space or a "
                               "control character");
        }
        url.user = std::string(user);
        rest = rest.substr(at + 1);
    }

    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            throw EMqttSetting("no \"]\" after the IPv6 address in the broker address");
        }
        // The host is stored without its brackets. For "[::1]:1883" the bracket closes at index 4,
        // so three characters, "::1", are taken and ":1883" is left over. "[]" yields an empty
        // host, refused further down.
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) {
                throw EMqttSetting("only \":port\" may follow the IPv6 address in the broker "
                                   "address");
            }
            port = after.substr(1);
            if (port.empty()) {
                throw EMqttSetting("no port after \":\" in the broker address");
            }
        }
    } else if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // A second colon means a bare IPv6 address. This comes before the check for an empty host,
        // so "::1", which splits into "" and ":1", gets the advice about brackets.
        if (port.find(':') != std::string_view::npos) {
            throw EMqttSetting("an IPv6 address goes in brackets: mqtt://[::1]:1883");
        }
        if (port.empty()) {
            throw EMqttSetting("no port after \":\" in the broker address");
        }
    }
    if (host.empty()) {
        throw EMqttSetting("no broker host in the address: " + scheme + "://[user@]host[:port]");
    }
    if (!IsPrintable(host)) {
        throw EMqttSetting("the broker host holds a space or a control character");
    }
    url.host = std::string(host);
    // An empty port here means that no colon was given, since "broker:" has already been refused;
    // the scheme's default then stands.
    if (!port.empty()) {
        url.port = ReadPort(port);
    }
    return url;
}

std::string MqttUrlText(const TMqttUrl& url)
{
    std::string text = url.secure ? "mqtts://" : "mqtt://";
    if (!url.user.empty()) {
        text += url.user + "@";
    }
    // A parsed host holds a colon only if it came in brackets, so the colon alone tells that they
    // must be put back.
    const bool ipv6 = url.host.find(':') != std::string::npos;
    if (ipv6) {
        text += '[';
    }
    text += url.host;
    if (ipv6) {
        text += ']';
    }
    text += ':';
    text += std::to_string(url.port);
    return text;
}

// Returns the prefix without its trailing slashes: "a/b//" becomes "a/b", while a leading slash
// stays.
std::string MqttTopicPrefix(std::string_view prefix)
{
    if (prefix.empty()) {
        throw EMqttSetting("the topic prefix is empty");
    }
    if (prefix.find_first_of("+#") != std::string_view::npos) {
        throw EMqttSetting("the topic prefix \"" + std::string(prefix) +
                           "\" holds a wildcard (\"+\" or \"#\"); a prefix to publish under "
                           "cannot");
    }
    if (prefix.find('\0') != std::string_view::npos) {
        throw EMqttSetting("the topic prefix holds a null character");
    }
    while (prefix.ends_with('/')) {
        prefix.remove_suffix(1);
    }
    // Tested again because "/" or "///" passes the first check and is used up by the loop.
    if (prefix.empty()) {
        throw EMqttSetting("the topic prefix is nothing but \"/\"");
    }
    return std::string(prefix);
}

// Replaces what MqttTopicPrefix would refuse, and also "/", so that the host name stays a single
// topic level: "lab/pi#2" gives "nolvar/lab_pi_2". The four characters are ASCII, so multi-byte
// UTF-8 characters come through whole.
std::string DefaultMqttTopicPrefix(std::string_view hostName)
{
    if (hostName.empty()) {
        return "nolvar";
    }
    std::string prefix = "nolvar/";
    for (char c : hostName) {
        prefix += (c == '+' || c == '#' || c == '/' || c == '\0') ? '_' : c;
    }
    return prefix;
}

} // namespace nolvar
