// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing the flight at 1,000 lines per second: the CPU per line of the whole process (the
// window thread and the publisher's worker) with publishing off, on with the broker up, and
// on with the broker down, side by side in one run against a real mosquitto on loopback.
// The window's widgets are left out: they cost the same in every run.
//
//   nolvar_mqtt_bench [seconds per run, default 5]

#include "MosquittoBroker.h"
#include "MqttMessages.h"
#include "MqttPublisher.h"
#include "ReceivePipeline.h"
#include "watch/FlightWatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace nolvar;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr int kLinesPerBatch = 10;
constexpr auto kBatchInterval = 10ms; // 1,000 lines per second

double CpuMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Ten lines as the cutter sends them: supply and barometer lines most, the timers, the
// cut-off voltage and one line that is only shown.
std::string Batch(int n)
{
    std::string batch;
    for (int i = 0; i < kLinesPerBatch; ++i) {
        const int v = (n * kLinesPerBatch + i) % 500;
        switch (i) {
        case 0:
        case 3:
        case 6:
            batch += "ADC " + std::to_string(3000 + v) + " " + std::to_string(2000 + v) + " 3000";
            break;
        case 1:
        case 4:
        case 7:
            batch += "BARO " + std::to_string(101325 - v * 100) + " " + std::to_string(2345 - v) +
                     " " + std::to_string(101300 - v * 100);
            break;
        case 2:
            batch += "AscTimer 1 1 1 90000 180 " + std::to_string(v);
            break;
        case 5:
            batch += "DescTimer 1 0 0 0 240 0";
            break;
        case 8:
            batch += "UCMAX 125";
            break;
        default:
            batch += "boot nolvar 2.1";
            break;
        }
        batch += "\r\n";
    }
    return batch;
}

struct TRun
{
    const char* name;
    double processUsPerLine = 0;
    double feederUsPerLine = 0;
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
};

// Feeds a new pipeline at 1,000 lines per second for the given time; publishes each line
// when a publisher is given.
TRun Feed(const char* name, std::chrono::seconds duration, TMqttPublisher* publisher)
{
    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    TFlightWatch watch(flight);
    const TMqttMessages messages("bench/gs");
    if (publisher != nullptr) {
        watch.Subscribe([&](const TReceivedLinePtr& line, const TSeriesUpdate&) {
            publisher->Publish(messages.Line(*line));
            if (auto telemetry = messages.Telemetry(*line, flight.Values(), watch.Predictions())) {
                publisher->Publish(std::move(*telemetry));
            }
        });
    }
    const std::uint64_t sentBefore = publisher != nullptr ? publisher->Sent() : 0;
    const std::uint64_t droppedBefore = publisher != nullptr ? publisher->Dropped() : 0;
    const double processBefore = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const double feederBefore = CpuMs(CLOCK_THREAD_CPUTIME_ID);

    const int batches = static_cast<int>(duration / kBatchInterval);
    auto next = TClock::now();
    for (int n = 0; n < batches; ++n) {
        pipeline.Receive(Batch(n), TReceiveClock::now());
        next += kBatchInterval;
        std::this_thread::sleep_until(next);
    }
    // Let the worker send what the last batches left.
    std::this_thread::sleep_for(50ms);

    const double lines = static_cast<double>(batches * kLinesPerBatch);
    TRun run{name};
    run.processUsPerLine = (CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore) * 1e3 / lines;
    run.feederUsPerLine = (CpuMs(CLOCK_THREAD_CPUTIME_ID) - feederBefore) * 1e3 / lines;
    if (publisher != nullptr) {
        run.sent = publisher->Sent() - sentBefore;
        run.dropped = publisher->Dropped() - droppedBefore;
    }
    return run;
}

bool WaitFor(const TMqttPublisher& publisher, TMqttState state, std::chrono::seconds timeout)
{
    const auto deadline = TClock::now() + timeout;
    while (publisher.Status().state != state && TClock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    return publisher.Status().state == state;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::chrono::seconds duration(argc > 1 ? std::atoi(argv[1]) : 5);
    test::TMosquittoBroker broker;
    TMqttSettings settings;
    settings.url = ParseMqttUrl(broker.url());
    settings.topicPrefix = "bench/gs";
    settings.clientId = "nolvar-bench-" + std::to_string(::getpid());

    std::vector<TRun> runs;
    for (int round = 0; round < 2; ++round) {
        runs.push_back(Feed("off", duration, nullptr));
        broker.start();
        TMqttPublisher publisher(settings, {});
        if (!WaitFor(publisher, TMqttState::Connected, 5s)) {
            std::fprintf(stderr, "no connection to the broker\n");
            return EXIT_FAILURE;
        }
        runs.push_back(Feed("up", duration, &publisher));
        broker.kill();
        if (!WaitFor(publisher, TMqttState::Lost, 5s)) {
            std::fprintf(stderr, "the publisher did not notice the broker going\n");
            return EXIT_FAILURE;
        }
        runs.push_back(Feed("down, filling", duration, &publisher));
        // A long outage: the outbox is full and every new message drops the oldest.
        while (publisher.Dropped() == 0) {
            publisher.Publish({"bench/gs/telemetry", std::string(400, 'x'), 0, true, true});
        }
        runs.push_back(Feed("down, full", duration, &publisher));
    }

    std::printf("%lld s per run at 1,000 lines/s; CPU in microseconds per line; publishing\n"
                "off, on with the broker up, on with it down (outbox filling, then full)\n",
                static_cast<long long>(duration.count()));
    std::printf("%-18s %10s %12s %10s %10s\n", "run", "process", "feeding th.", "sent", "dropped");
    constexpr std::size_t kKinds = 4; // off, up, down filling, down full
    double mean[kKinds][2] = {};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const TRun& run = runs[i];
        std::printf("%-18s %10.2f %12.2f %10llu %10llu\n", run.name, run.processUsPerLine,
                    run.feederUsPerLine, static_cast<unsigned long long>(run.sent),
                    static_cast<unsigned long long>(run.dropped));
        mean[i % kKinds][0] += run.processUsPerLine * kKinds / static_cast<double>(runs.size());
        mean[i % kKinds][1] += run.feederUsPerLine * kKinds / static_cast<double>(runs.size());
    }
    std::printf("\nmean extra CPU per line over off (process / feeding thread):\n");
    for (std::size_t kind = 1; kind < kKinds; ++kind) {
        std::printf("  %-16s %+8.2f us %+8.2f us   (x%.2f of up)\n", runs[kind].name,
                    mean[kind][0] - mean[0][0], mean[kind][1] - mean[0][1],
                    (mean[kind][0] - mean[0][0]) / (mean[1][0] - mean[0][0]));
    }
    return EXIT_SUCCESS;
}
