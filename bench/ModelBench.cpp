// SPDX-License-Identifier: GPL-3.0-or-later
// The receive path of the main window, without widgets: device bytes in batches of varying
// size through the receive pipeline (line splitter, cutter, every display text, and one
// record per line for the listeners), also with the flight log recording every batch and
// every line to a file on disk.

#include "FlightLogWriter.h"
#include "ReceivePipeline.h"
#include "SysUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace nolvar {
namespace {

struct TDeviceStream
{
    std::string bytes;
    std::vector<std::size_t> batches; // sizes, summing to bytes.size()
    std::size_t lines = 0;
};

// A flight's worth of mixed device lines, CR+LF terminated, from a fixed seed.
TDeviceStream MakeDeviceStream(std::size_t lineCount)
{
    std::mt19937 random(4711);
    const auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const auto timerLine = [&](const char* name) {
        const int active = between(0, 1);
        return std::string(name) + ' ' + std::to_string(between(0, 1)) + ' ' +
               std::to_string(between(0, 1)) + ' ' + std::to_string(active) + ' ' +
               std::to_string(between(50000, 100000)) + ' ' + std::to_string(between(0, 600)) +
               ' ' + std::to_string(active != 0 ? between(0, 36000) : 0);
    };
    const char* const others[] = {"FireAscent done", "FireDescent done", "boot nolvar 2.1",
                                  "E: pressure sensor timeout", "AscTimer 1 1 EE"};

    TDeviceStream stream;
    int pressure = 101325;
    for (std::size_t i = 0; i < lineCount; ++i) {
        const int kind = between(0, 99);
        std::string line;
        if (kind < 25) {
            line = "ADC " + std::to_string(between(3000, 4095)) + ' ' +
                   std::to_string(between(0, 4095)) + ' ' + std::to_string(between(0, 4095));
        } else if (kind < 50) {
            pressure = pressure > 2000 ? pressure - between(0, 40) : 101325;
            line = "BARO " + std::to_string(pressure) + ' ' + std::to_string(between(-5500, 3000)) +
                   ' ' + std::to_string(pressure + between(-20, 20));
        } else if (kind < 65) {
            line = timerLine("AscTimer");
        } else if (kind < 80) {
            line = timerLine("DescTimer");
        } else if (kind < 90) {
            line = "UCMAX " + std::to_string(between(100, 135));
        } else {
            line = others[between(0, 4)];
        }
        stream.bytes += line;
        stream.bytes += "\r\n";
    }
    stream.lines = lineCount;
    for (std::size_t at = 0; at < stream.bytes.size();) {
        const auto size = static_cast<std::size_t>(between(3, 300));
        stream.batches.push_back(std::min(size, stream.bytes.size() - at));
        at += size;
    }
    return stream;
}

void BM_ReceivePath(benchmark::State& state)
{
    const TDeviceStream stream = MakeDeviceStream(20000);
    TReceivePipeline pipeline;
    std::size_t listened = 0;
    pipeline.SubscribeLines(
        [&listened](const TReceivedLinePtr& line) { listened += line->texts.lbCharge.size(); });
    const TReceiveTime now = TReceiveClock::now();

    for (auto _ : state) {
        std::size_t at = 0;
        for (const std::size_t size : stream.batches) {
            pipeline.Receive(std::string_view(stream.bytes).substr(at, size), now);
            at += size;
        }
        benchmark::DoNotOptimize(listened);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.lines));
    state.SetLabel("items = device lines");
}
BENCHMARK(BM_ReceivePath);

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The receive path without (argument 0) and with (1) recording, side by side in wall-clock
// time, which with recording includes waiting until the writer has handed every event to
// the system (its periodic sync included, the final one not). The queue is big enough that
// nothing is dropped, so every event is encoded and written within the time. cpu_per_line
// counts the processor time of both threads.
void BM_ReceivePathRecording(benchmark::State& state)
{
    const bool recording = state.range(0) != 0;
    const TDeviceStream stream = MakeDeviceStream(20000);
    TReceivePipeline pipeline;
    std::size_t listened = 0;
    pipeline.SubscribeLines(
        [&listened](const TReceivedLinePtr& line) { listened += line->texts.lbCharge.size(); });
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                             "/nolvar-bench-" + std::to_string(::getpid()) + ".nolvarlog";
    std::unique_ptr<TFlightLogWriter> writer;
    std::atomic<int> dropped{0};
    if (recording) {
        pipeline.SubscribeBytes([&writer](std::string_view bytes, TReceiveTime at) {
            writer->WriteReceived(at, bytes);
        });
        pipeline.SubscribeLines(
            [&writer](const TReceivedLinePtr& line) { writer->WriteLine(*line, line->number); });
    }
    const TFlightLogWriter::TOptions options{64u << 20, std::chrono::milliseconds(1000)};
    double cpuSeconds = 0.0;

    for (auto _ : state) {
        if (recording) {
            state.PauseTiming();
            writer = std::make_unique<TFlightLogWriter>(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), path,
                TFlightLogHeader{},
                [&dropped](TFlightLogWriter::TNotice notice, const std::string&) {
                    dropped += notice == TFlightLogWriter::TNotice::QueueFull ? 1 : 0;
                },
                options);
            writer->Flush();
            state.ResumeTiming();
        }
        const double cpuStart = ProcessCpuSeconds();
        std::size_t at = 0;
        for (const std::size_t size : stream.batches) {
            pipeline.Receive(std::string_view(stream.bytes).substr(at, size), TReceiveClock::now());
            at += size;
        }
        if (recording) {
            writer->Flush();
        }
        cpuSeconds += ProcessCpuSeconds() - cpuStart;
        benchmark::DoNotOptimize(listened);
        if (recording) {
            state.PauseTiming();
            writer.reset(); // the final sync and close, outside the time
            state.ResumeTiming();
        }
    }
    ::unlink(path.c_str());
    const double lines =
        static_cast<double>(state.iterations()) * static_cast<double>(stream.lines);
    state.SetItemsProcessed(static_cast<std::int64_t>(lines));
    state.counters["cpu_per_line_ns"] = cpuSeconds * 1e9 / lines;
    state.counters["dropped"] = dropped.load();
    state.SetLabel(recording ? "recording to a file" : "not recording");
}
BENCHMARK(BM_ReceivePathRecording)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FormatFixed(benchmark::State& state)
{
    long double value = 1013.25L;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format("pressure               :    %2.2f hPa", {value}));
        value += 0.01L;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFixed);

void BM_TryStrToFloat(benchmark::State& state)
{
    const std::string_view fields[] = {"101325", "-2345", "3E8", "12.5", "101300"};
    long double value = 0.0L;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TryStrToFloat(fields[i++ % 5], value, '.'));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryStrToFloat);

} // namespace
} // namespace nolvar

BENCHMARK_MAIN();
