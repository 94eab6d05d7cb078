// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttFollower.h"

#include "Patience.h"

#include <mosquitto.h>
#include <stdexcept>
#include <string>

namespace nolvar::test {

namespace {

using namespace std::chrono_literals;

// Lets the constructor run its setup calls one after another and leave the cleanup after whichever
// of them fails to a single catch block.
void Check(int code, const char* what)
{
    if (code != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error(std::string("follower: ") + what + ": " +
                                 mosquitto_strerror(code));
    }
}

} // namespace

TMqttFollower::TMqttFollower(std::uint16_t port, const std::string& filter, const TLogin& login)
{
    mosquitto_lib_init();
    // A null id makes the library generate one, which it allows only with a clean session (true).
    // The pointer to this object comes back as self in both callbacks, so the object has to stay
    // at its address.
    FClient = mosquitto_new(nullptr, true, this);
    if (FClient == nullptr) {
        throw std::runtime_error("follower: mosquitto_new failed");
    }
    // The destructor does not run when a constructor throws, so the client has to be destroyed
    // here.
    try {
        if (!login.user.empty()) {
            Check(mosquitto_username_pw_set(FClient, login.user.c_str(), login.password.c_str()),
                  "user");
        }
        if (!login.caFile.empty()) {
            Check(mosquitto_tls_set(FClient, login.caFile.c_str(), nullptr, nullptr, nullptr,
                                    nullptr),
                  "TLS");
        }
        // Set before the network thread starts, so that neither the confirmation nor a retained
        // message can arrive unhandled.
        mosquitto_message_callback_set(FClient, &TMqttFollower::onMessage);
        mosquitto_subscribe_callback_set(FClient, &TMqttFollower::onSubscribe);
        const char* host = login.caFile.empty() ? "127.0.0.1" : "localhost";
        // Success here does not mean that the login was accepted: the broker's answer is handled
        // later by the network loop. A refused password therefore shows up as the 30 s timeout
        // below.
        Check(mosquitto_connect(FClient, host, port, 30), "connect");
        Check(mosquitto_subscribe(FClient, nullptr, filter.c_str(), 1), "subscribe");
        Check(mosquitto_loop_start(FClient), "loop");
    } catch (...) {
        mosquitto_destroy(FClient);
        throw;
    }
    std::unique_lock lock(FMutex);
    if (!FChanged.wait_for(lock, kPatience, [this] { return FSubscribed; })) {
        // Stopping the loop joins the network thread, which may be waiting for FMutex in a
        // callback; keeping the lock would deadlock.
        lock.unlock();
        mosquitto_loop_stop(FClient, true);
        mosquitto_destroy(FClient);
        throw std::runtime_error("follower: no subscription within " +
                                 std::to_string(kPatience.count()) + " s");
    }
}

// The network thread is joined before the client and the members go, so no callback can touch a
// destroyed object.
TMqttFollower::~TMqttFollower()
{
    mosquitto_disconnect(FClient);
    mosquitto_loop_stop(FClient, true);
    mosquitto_destroy(FClient);
}

// Runs on the network thread. The library frees the message after the callback, hence the copies;
// taking the payload by length keeps NUL bytes in it.
void TMqttFollower::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& follower = *static_cast<TMqttFollower*>(self);
    const std::lock_guard lock(follower.FMutex);
    follower.FMessages.push_back({message->topic,
                                  std::string(static_cast<const char*>(message->payload),
                                              static_cast<std::size_t>(message->payloadlen)),
                                  message->retain});
    follower.FChanged.notify_all();
}

void TMqttFollower::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto& follower = *static_cast<TMqttFollower*>(self);
    const std::lock_guard lock(follower.FMutex);
    follower.FSubscribed = true;
    follower.FChanged.notify_all();
}

std::vector<TFollowedMessage> TMqttFollower::messages() const
{
    const std::lock_guard lock(FMutex);
    return FMessages;
}

std::vector<std::string> TMqttFollower::payloads(const std::string& topic) const
{
    const std::lock_guard lock(FMutex);
    std::vector<std::string> found;
    for (const TFollowedMessage& message : FMessages) {
        if (message.topic == topic) {
            found.push_back(message.payload);
        }
    }
    return found;
}

// The predicate runs with FMutex held: it must look at the vector it is given, as calling
// messages() or payloads() from it would deadlock.
bool TMqttFollower::waitFor(const std::function<bool(const std::vector<TFollowedMessage>&)>& done,
                            std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, timeout, [&] { return done(FMessages); });
}

} // namespace nolvar::test
