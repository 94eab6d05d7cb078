// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nolvar {

enum class TMqttState
{
    Connecting, // no connection yet since the start
    Connected,  // the broker accepted us; messages flow
    Lost,       // was connected, is not now; reconnecting
    Refused,    // the broker refused the connection (credentials, identifier, ...)
    TlsFailed,  // the TLS handshake failed, e.g. the broker's certificate is not trusted
};

struct TMqttStatus
{
    TMqttState state = TMqttState::Connecting;
    // Connecting: why the last attempt failed (empty before the first failure); Refused and
    // TlsFailed: the reason, e.g. "not authorised", "certificate verify failed".
    std::string reason;

    friend bool operator==(const TMqttStatus&, const TMqttStatus&) = default;
};

// The status bar's text: "mqtt: connecting" (with the last failure in parentheses),
// "mqtt: connected", "mqtt: lost, retrying", "mqtt: refused: <reason>",
// "mqtt: TLS failed: <reason>"; then " (N dropped)" once messages were dropped. With
// passwordInClear, "mqtt (password in clear): ..." in front, the last part to be elided.
std::string MqttStatusText(const TMqttStatus& status, std::uint64_t dropped,
                           bool passwordInClear = false);

// Why the broker refused a connection, from the return code of its CONNACK (MQTT 3.1.1):
// 1 "unacceptable protocol version", 2 "client identifier rejected", 3 "server
// unavailable", 4 "bad user name or password", 5 "not authorised"; "code N" for others.
std::string ConnackRefusalText(int code);

// The reason in one of OpenSSL's error lines as the MQTT library logs them ("OpenSSL
// Error[0]: error:0A000086:SSL routines::certificate verify failed"): the text after the
// last colon, trimmed ("certificate verify failed"). Empty when the line is no such line.
std::string OpenSslReason(std::string_view logLine);

} // namespace nolvar
