// SPDX-License-Identifier: GPL-3.0-or-later
// The publisher against a real mosquitto broker on loopback: what followers receive, a
// broker that is not there yet, one that goes away and comes back, and the pace of the
// attempts to reconnect.

#include "MqttPublisher.h"

#include "MosquittoBroker.h"
#include "MqttFollower.h"
#include "Patience.h"
#include "share/MqttPayloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace nolvar {
namespace {

using namespace std::chrono_literals;
using test::TFollowedMessage;
using test::TMosquittoBroker;
using test::TMqttFollower;
using TClock = std::chrono::steady_clock;

const std::string kPrefix = "test/gs";
const std::string kTelemetry = kPrefix + "/telemetry";
const std::string kCommand = kPrefix + "/command";
const std::string kStatus = kPrefix + "/status";

TMqttSettings SettingsFor(std::uint16_t port)
{
    TMqttSettings settings;
    settings.url = ParseMqttUrl("mqtt://127.0.0.1:" + std::to_string(port));
    settings.topicPrefix = kPrefix;
    settings.clientId = "nolvar-test-" + std::to_string(::getpid());
    return settings;
}

bool WaitForState(const TMqttPublisher& publisher, TMqttState state,
                  std::chrono::milliseconds timeout = test::kPatience)
{
    const auto deadline = TClock::now() + timeout;
    while (publisher.Status().state != state) {
        if (TClock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TMqttMessage Telemetry(int n)
{
    return {kTelemetry, "t" + std::to_string(n), 0, true, true};
}

TMqttMessage Command(int n)
{
    return {kCommand, "c" + std::to_string(n), 1, false, false};
}

// The payloads on the telemetry and command topics, in the order they arrived.
auto PayloadsAfterStatus(std::size_t count)
{
    return [count](const std::vector<TFollowedMessage>& messages) {
        std::size_t found = 0;
        for (const TFollowedMessage& message : messages) {
            found += message.topic != kStatus ? 1u : 0u;
        }
        return found >= count;
    };
}

std::vector<std::string> FlightPayloads(const TMqttFollower& follower)
{
    std::vector<std::string> payloads;
    for (const TFollowedMessage& message : follower.messages()) {
        if (message.topic != kStatus) {
            payloads.push_back(message.payload);
        }
    }
    return payloads;
}

TEST(MqttPublisher, FollowersGetEveryMessageOnlineFirstAndOfflineAtTheEnd)
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), kPrefix + "/#");
    std::vector<TMqttStatus> statuses;
    std::mutex statusMutex;
    {
        TMqttPublisher publisher(SettingsFor(broker.port()), [&](const TMqttStatus& status) {
            const std::lock_guard lock(statusMutex);
            statuses.push_back(status);
        });
        ASSERT_TRUE(WaitForState(publisher, TMqttState::Connected)) << broker.log();
        publisher.Publish(Telemetry(1));
        publisher.Publish(Command(1));
        publisher.Publish(Telemetry(2));
        ASSERT_TRUE(follower.waitFor(PayloadsAfterStatus(3), test::kPatience));
        EXPECT_EQ(publisher.Sent(), 3u);
    }
    ASSERT_TRUE(
        follower.waitFor([](const auto& messages) { return messages.back().payload == "offline"; },
                         test::kPatience));
    EXPECT_EQ(follower.payloads(kStatus), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(FlightPayloads(follower), (std::vector<std::string>{"t1", "c1", "t2"}));
    EXPECT_EQ(statuses, (std::vector<TMqttStatus>{{TMqttState::Connected, ""}}));

    // A follower who comes later gets the last telemetry and the station's state at once.
    TMqttFollower late(broker.port(), kPrefix + "/#");
    ASSERT_TRUE(
        late.waitFor([](const auto& messages) { return messages.size() == 2; }, test::kPatience));
    for (const TFollowedMessage& message : late.messages()) {
        EXPECT_TRUE(message.retained) << message.topic;
    }
    EXPECT_EQ(late.payloads(kTelemetry), std::vector<std::string>{"t2"});
    EXPECT_EQ(late.payloads(kStatus), std::vector<std::string>{"offline"});
}

TEST(MqttPublisher, WaitsForABrokerThatIsNotThereYet)
{
    TMosquittoBroker broker;
    broker.kill();
    TMqttPublisher publisher(SettingsFor(broker.port()), {});
    const auto refused = [&] { return publisher.Status().reason == "Connection refused"; };
    for (const auto deadline = TClock::now() + test::kPatience;
         !refused() && TClock::now() < deadline;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(publisher.Status(), (TMqttStatus{TMqttState::Connecting, "Connection refused"}));
    publisher.Publish(Command(1));

    broker.start();
    TMqttFollower follower(broker.port(), kPrefix + "/#");
    ASSERT_TRUE(WaitForState(publisher, TMqttState::Connected)); // the next try is at 1 s
    ASSERT_TRUE(follower.waitFor(PayloadsAfterStatus(1), test::kPatience));
    EXPECT_EQ(FlightPayloads(follower), std::vector<std::string>{"c1"});
}

TEST(MqttPublisher, AnOutageKeepsTheCommandsAndTheNewestTelemetry)
{
    TMosquittoBroker broker;
    TMqttSettings settings = SettingsFor(broker.port());
    settings.queueCapacity = 10;
    TMqttPublisher publisher(settings, {});
    ASSERT_TRUE(WaitForState(publisher, TMqttState::Connected));

    broker.kill();
    ASSERT_TRUE(WaitForState(publisher, TMqttState::Lost));
    for (int i = 0; i < 30; ++i) {
        publisher.Publish(Telemetry(i));
        if (i % 10 == 9) {
            publisher.Publish(Command(i / 10));
        }
    }
    EXPECT_EQ(publisher.Dropped(), 23u);

    broker.start();
    TMqttFollower follower(broker.port(), kPrefix + "/#");
    ASSERT_TRUE(WaitForState(publisher, TMqttState::Connected));
    ASSERT_TRUE(follower.waitFor(PayloadsAfterStatus(10), test::kPatience));
    EXPECT_EQ(FlightPayloads(follower),
              (std::vector<std::string>{"c0", "c1", "t23", "t24", "t25", "t26", "t27", "t28", "t29",
                                        "c2"}));
    // "online" of the connection before the outage comes again when the broker had not
    // acknowledged it yet.
    const std::vector<std::string> statuses = follower.payloads(kStatus);
    EXPECT_FALSE(statuses.empty());
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "online"), std::ssize(statuses));
}

// A peer that takes every connection and hangs up at once, as a broker that fails right
// after accepting: the publisher waits before each new attempt, doubling the wait up to the
// last. The waits are taken by the test, so that no clock is read.
TEST(MqttPublisher, AttemptsComeAtDoublingIntervalsUpToTheLast)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

    TMqttSettings settings = SettingsFor(ntohs(address.sin_port));
    settings.firstRetry = 100ms;
    settings.lastRetry = 400ms;
    std::mutex waitsMutex;
    std::vector<std::chrono::milliseconds> waits;
    settings.retryWait = [&](std::chrono::milliseconds wait) {
        const std::lock_guard lock(waitsMutex);
        waits.push_back(wait);
    };
    const auto waitsSoFar = [&] {
        const std::lock_guard lock(waitsMutex);
        return waits.size();
    };
    std::size_t attempts = 0;
    {
        TMqttPublisher publisher(settings, {});
        // Each attempt is taken and hung up on; the next one comes after the next wait.
        const auto deadline = TClock::now() + test::kPatience;
        while (waitsSoFar() < 5 && TClock::now() < deadline) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 10) == 1) {
                ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
                ++attempts;
            }
        }
        EXPECT_EQ(publisher.Status().state, TMqttState::Connecting);
    }
    ::close(listener);

    const std::lock_guard lock(waitsMutex);
    ASSERT_GE(waits.size(), 5u);
    EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 5),
              (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 400ms, 400ms}));
    // A wait after every attempt, and an attempt after every wait but the last.
    EXPECT_GE(attempts, 5u);
}

} // namespace
} // namespace nolvar
