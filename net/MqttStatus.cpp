// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttStatus.h"

namespace nolvar {

// Turns the state of a broker connection, a CONNACK return code or a logged OpenSSL line into
// short text for people. The three functions keep no state and do not call one another. What the
// other two return has the form of the reason that is shown here in parentheses while connecting,
// and after a colon when refused or when TLS failed.
std::string MqttStatusText(const TMqttStatus& status, std::uint64_t dropped, bool passwordInClear)
{
    std::string text = passwordInClear ? "mqtt (password in clear): " : "mqtt: ";
    switch (status.state) {
    case TMqttState::Connecting:
        text += "connecting";
        if (!status.reason.empty()) {
            text += " (" + status.reason + ")";
        }
        break;
    case TMqttState::Connected:
        text += "connected";
        break;
    case TMqttState::Lost:
        text += "lost, retrying";
        break;
    case TMqttState::Refused:
        text += "refused: " + status.reason;
        break;
    case TMqttState::TlsFailed:
        text += "TLS failed: " + status.reason;
        break;
    }
    if (dropped > 0) {
        text += " (" + std::to_string(dropped) + " dropped)";
    }
    return text;
}

std::string ConnackRefusalText(int code)
{
    switch (code) {
    case 1:
        return "unacceptable protocol version";
    case 2:
        return "client identifier rejected";
    case 3:
        return "server unavailable";
    case 4:
        return "bad user name or password";
    case 5:
        return "not authorised";
    default:
        return "code " + std::to_string(code);
    }
}

std::string OpenSslReason(std::string_view logLine)
{
    constexpr std::string_view kMarker = "OpenSSL Error";
    if (!logLine.starts_with(kMarker)) {
        return {};
    }
    // Without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole line is kept as the
    // reason.
    std::string_view reason = logLine.substr(logLine.rfind(':') + 1);
    // The test for empty comes first, since front() and back() are undefined on an empty view.
    while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\t')) {
        reason.remove_prefix(1);
    }
    while (!reason.empty() &&
           (reason.back() == ' ' || reason.back() == '\n' || reason.back() == '\r')) {
        reason.remove_suffix(1);
    }
    return std::string(reason);
}

} // namespace nolvar
