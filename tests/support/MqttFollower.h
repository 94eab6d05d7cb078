// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A member of the team following the flight: a libmosquitto client that subscribes to a
// topic filter on a test broker and keeps every message it receives. Its network runs on
// the library's own thread, so a Qt test can poll it from its event loop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace nolvar::test {

struct TFollowedMessage
{
    std::string topic;
    std::string payload;
    bool retained = false; // held by the broker from before the follower subscribed
};

class TMqttFollower
{
public:
    struct TLogin
    {
        std::string user;
        std::string password;
        std::string caFile; // TLS when set
    };

    // Connects to 127.0.0.1 (localhost with TLS) at port and subscribes to filter; returns
    // once the broker confirmed the subscription. Throws std::runtime_error when that takes
    // longer than kPatience.
    TMqttFollower(std::uint16_t port, const std::string& filter, const TLogin& login = {});
    ~TMqttFollower();
    TMqttFollower(const TMqttFollower&) = delete;
    TMqttFollower& operator=(const TMqttFollower&) = delete;

    std::vector<TFollowedMessage> messages() const;
    // The payloads received on one topic, in order.
    std::vector<std::string> payloads(const std::string& topic) const;

    // Waits (blocking this thread) until done(messages so far) holds; false on timeout.
    bool waitFor(const std::function<bool(const std::vector<TFollowedMessage>&)>& done,
                 std::chrono::milliseconds timeout) const;

private:
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);

    mosquitto* FClient = nullptr;
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<TFollowedMessage> FMessages;
    bool FSubscribed = false;
};

} // namespace nolvar::test
