// SPDX-License-Identifier: GPL-3.0-or-later
#include "MqttOutbox.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nolvar {
namespace {

TMqttMessage Telemetry(int n)
{
    return {"t", "telemetry " + std::to_string(n), 0, true, true};
}

TMqttMessage Command(int n)
{
    return {"c", "command " + std::to_string(n), 1, false, false};
}

std::vector<std::string> Drain(TMqttOutbox& outbox)
{
    std::vector<std::string> payloads;
    while (auto message = outbox.Pop()) {
        payloads.push_back(message->payload);
    }
    return payloads;
}

TEST(TMqttOutbox, KeepsOrderAndSaysWhenItWasEmpty)
{
    TMqttOutbox outbox(4);
    EXPECT_TRUE(outbox.Push(Telemetry(1)));
    EXPECT_FALSE(outbox.Push(Command(1)));
    EXPECT_EQ(Drain(outbox), (std::vector<std::string>{"telemetry 1", "command 1"}));
    EXPECT_TRUE(outbox.Push(Telemetry(2)));
    EXPECT_EQ(outbox.Dropped(), 0u);
}

TEST(TMqttOutbox, WhenFullTheOldestTelemetryGoesAndCommandsStay)
{
    TMqttOutbox outbox(3);
    outbox.Push(Command(1));
    outbox.Push(Telemetry(1));
    outbox.Push(Telemetry(2));
    outbox.Push(Telemetry(3)); // telemetry 1 goes, from behind the command
    outbox.Push(Command(2));   // telemetry 2 goes
    outbox.Push(Command(3));   // telemetry 3 goes
    outbox.Push(Command(4));   // nothing droppable is left: the outbox grows
    outbox.Push(Telemetry(4)); // the new telemetry is the only droppable one: it goes
    EXPECT_EQ(outbox.Dropped(), 4u);
    EXPECT_EQ(Drain(outbox),
              (std::vector<std::string>{"command 1", "command 2", "command 3", "command 4"}));
}

TEST(TMqttOutbox, AMessagePutBackComesFirst)
{
    TMqttOutbox outbox(2);
    outbox.Push(Telemetry(1));
    outbox.Push(Telemetry(2));
    auto first = outbox.Pop();
    outbox.PushFront(std::move(*first));
    EXPECT_EQ(Drain(outbox), (std::vector<std::string>{"telemetry 1", "telemetry 2"}));
}

// A broker away for a while: what the backlog took is freed once it is sent, and the
// outbox goes on as before. A steady stream keeps its small room.
TEST(TMqttOutbox, TheRoomOfABacklogIsFreedOnceItIsSent)
{
    constexpr int kBacklog = 3000;
    const std::string kilobyte(1024, 'x');
    TMqttOutbox outbox(10000);
    for (int i = 0; i < kBacklog; ++i) {
        outbox.Push({"nolvar/telemetry", std::to_string(i) + kilobyte, 0, true, true});
    }
    EXPECT_GE(outbox.Room(), kBacklog * kilobyte.size());
    for (int i = 0; i < kBacklog; ++i) {
        const auto message = outbox.Pop();
        ASSERT_TRUE(message);
        ASSERT_EQ(message->payload, std::to_string(i) + kilobyte);
    }
    EXPECT_EQ(outbox.Room(), 0u);

    for (int i = 0; i < 100; ++i) {
        outbox.Push(Telemetry(i));
        outbox.Push(Command(i));
        EXPECT_EQ(Drain(outbox), (std::vector<std::string>{"telemetry " + std::to_string(i),
                                                           "command " + std::to_string(i)}));
    }
    EXPECT_GT(outbox.Room(), 0u);
    EXPECT_LE(outbox.Room(), TMqttOutbox::kRoomKept);
}

TEST(TMqttOutbox, NeedsRoom)
{
    EXPECT_THROW(TMqttOutbox(0), std::invalid_argument);
}

// One thread publishes while another sends: nothing is lost or seen twice below the bound.
TEST(TMqttOutbox, TwoThreads)
{
    constexpr int kCount = 20000;
    TMqttOutbox outbox(kCount);
    std::thread publisher([&] {
        for (int i = 0; i < kCount; ++i) {
            outbox.Push(Telemetry(i));
        }
    });
    int next = 0;
    while (next < kCount) {
        if (auto message = outbox.Pop()) {
            ASSERT_EQ(message->payload, "telemetry " + std::to_string(next));
            ++next;
        }
    }
    publisher.join();
    EXPECT_EQ(outbox.Dropped(), 0u);
}

} // namespace
} // namespace nolvar
