// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttStatus.h"

#include <gtest/gtest.h>

namespace nolvar {
namespace {

// Checks three functions that make short texts for people: the status line of a connection, the
// name of a refusal code in the broker's CONNACK answer, and the reason inside an OpenSSL log
// line. Each result is compared in full, so a change of wording or punctuation shows up here.
TEST(MqttStatusText, SaysTheStateAndWhatWasDropped)
{
    // The detail stands in brackets while connecting but after a colon once refused or failed. A
    // drop count of 0 adds nothing, while 3 adds " (3 dropped)" at the end.
    const struct
    {
        TMqttStatus status;
        std::uint64_t dropped;
        const char* text;
        // Last and with a default, so that only the row that needs it has to give it.
        bool passwordInClear = false;
    } cases[] = {
        {{TMqttState::Connecting, ""}, 0, "mqtt: connecting"},
        {{TMqttState::Connecting, "Connection refused"},
         0,
         "mqtt: connecting (Connection refused)"},
        {{TMqttState::Connected, ""}, 0, "mqtt: connected"},
        {{TMqttState::Connected, ""}, 12, "mqtt: connected (12 dropped)"},
        {{TMqttState::Lost, ""}, 0, "mqtt: lost, retrying"},
        {{TMqttState::Lost, ""}, 1, "mqtt: lost, retrying (1 dropped)"},
        {{TMqttState::Refused, "not authorised"}, 0, "mqtt: refused: not authorised"},
        {{TMqttState::TlsFailed, "certificate verify failed"},
         3,
         "mqtt: TLS failed: certificate verify failed (3 dropped)"},
        {{TMqttState::Connected, ""}, 2, "mqtt (password in clear): connected (2 dropped)", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MqttStatusText(c.status, c.dropped, c.passwordInClear), c.text);
    }
}

TEST(ConnackRefusalText, NamesEachRefusal)
{
    EXPECT_EQ(ConnackRefusalText(1), "unacceptable protocol version");
    EXPECT_EQ(ConnackRefusalText(2), "client identifier rejected");
    EXPECT_EQ(ConnackRefusalText(3), "server unavailable");
    EXPECT_EQ(ConnackRefusalText(4), "bad user name or password");
    EXPECT_EQ(ConnackRefusalText(5), "not authorised");
    // A code outside the five named ones is shown as its number.
    EXPECT_EQ(ConnackRefusalText(135), "code 135");
}

TEST(OpenSslReason, TakesTheReasonOutOfTheLibrarysLogLine)
{
    EXPECT_EQ(OpenSslReason("OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify "
                            "failed"),
              "certificate verify failed");
    // The line end of the log line must not stay on the reason.
    EXPECT_EQ(OpenSslReason("OpenSSL Error[1]: error:0A000412:SSL routines::sslv3 alert bad "
                            "certificate\n"),
              "sslv3 alert bad certificate");
    // A line that is not in OpenSSL's form gives an empty text.
    EXPECT_EQ(OpenSslReason("Error: Connection refused"), "");
}

} // namespace
} // namespace nolvar
