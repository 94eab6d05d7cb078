// SPDX-License-Identifier: GPL-3.0-or-later
// The receive path of the main window, without widgets: device bytes in batches of varying
// size through the receive pipeline (line splitter, cutter, every display text, and one
// record per line for the listeners), also with the flight log recording every batch and
// every line to a file on disk.

#include "ReceivePipeline.h"
#include "device/SysUtils.h"
#include "log/FlightLogWriter.h"
#include "share/FlightHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nolvar {
namespace {

struct TDeviceStream
{
    std::string bytes;
    std::vector<std::size_t> batches; // sizes, summing to bytes.size()
    std::size_t lines = 0;

    // Feeds the bytes to a pipeline batch by batch, each with the time `at()` gives.
    template <typename TTime> void FeedTo(TReceivePipeline& pipeline, TTime&& at) const
    {
        std::size_t from = 0;
        for (const std::size_t size : batches) {
            pipeline.Receive(std::string_view(bytes).substr(from, size), at());
            from += size;
        }
    }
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
        stream.FeedTo(pipeline, [now] { return now; });
        benchmark::DoNotOptimize(listened);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.lines));
    state.SetLabel("items = device lines");
}
BENCHMARK(BM_ReceivePath);

double CpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One receive path of a side-by-side run: its own pipeline, and with recording its own
// flight log, fed the same stream.
class TReceiveRun
{
public:
    enum class TMode
    {
        Plain,
        Recording,    // to a file on disk
        EncodingOnly, // the events encoded and thrown away a batch at a time
    };
    struct TCost
    {
        double thread = 0.0;  // processor seconds of the receiving thread
        double process = 0.0; // of the whole process: with recording, the writer's too
    };

    TReceiveRun(TMode mode, std::string path) : FMode(mode), FPath(std::move(path))
    {
        FPipeline.SubscribeLines(
            [this](const TReceivedLinePtr& line) { FListened += line->texts.lbCharge.size(); });
        if (mode == TMode::Recording) {
            FPipeline.SubscribeBytes([this](std::string_view bytes, const TReceiveStamp& at) {
                FWriter->WriteReceived(at.utc, bytes);
            });
            FPipeline.SubscribeLines(
                [this](const TReceivedLinePtr& line) { FWriter->WriteLine(*line, line->number); });
        } else if (mode == TMode::EncodingOnly) {
            FPipeline.SubscribeBytes([this](std::string_view bytes, const TReceiveStamp& at) {
                AppendReceivedEvent(FEncoded, at.utc, bytes);
                EmptyFullBatch();
            });
            FPipeline.SubscribeLines([this](const TReceivedLinePtr& line) {
                AppendLineEvent(FEncoded, *line, line->number);
                EmptyFullBatch();
            });
        }
    }
    ~TReceiveRun() { ::unlink(FPath.c_str()); }
    TReceiveRun(const TReceiveRun&) = delete;
    TReceiveRun& operator=(const TReceiveRun&) = delete;

    // Feeds the stream once. With recording, a new log is opened before and closed after
    // (its final sync outside the cost), and the cost includes waiting until the writer has
    // handed every event to the system; the queue is big enough that nothing is dropped.
    TCost Feed(const TDeviceStream& stream)
    {
        if (FMode == TMode::Recording) {
            FWriter = std::make_unique<TFlightLogWriter>(
                ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), FPath,
                TFlightLogHeader{},
                [this](TFlightLogWriter::TNotice notice, const std::string&) {
                    FDropped += notice == TFlightLogWriter::TNotice::QueueFull ? 1 : 0;
                },
                TFlightLogWriter::TOptions{64u << 20, std::chrono::milliseconds(1000)});
            FWriter->Flush();
        }
        const TCost start{CpuSeconds(CLOCK_THREAD_CPUTIME_ID),
                          CpuSeconds(CLOCK_PROCESS_CPUTIME_ID)};
        stream.FeedTo(FPipeline, [] { return TReceiveClock::now(); });
        if (FWriter) {
            FWriter->Flush();
        }
        const TCost cost{CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start.thread,
                         CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start.process};
        FWriter.reset();
        benchmark::DoNotOptimize(FListened);
        return cost;
    }

    int Dropped() const { return FDropped.load(); }

private:
    void EmptyFullBatch()
    {
        if (FEncoded.size() >= TFlightLogWriter::TOptions{}.gatherBytes) {
            FEncoded.clear();
        }
    }

    const TMode FMode;
    const std::string FPath;
    TReceivePipeline FPipeline;
    std::unique_ptr<TFlightLogWriter> FWriter;
    std::string FEncoded;
    std::size_t FListened = 0;
    std::atomic<int> FDropped{0};
};

// The cost of recording: the receive path with recording (argument 1) or with the events
// only encoded (2, the share of the cost that is encoding) against the same path without,
// the two alternating pass by pass, so that both see the same machine (shared machines
// change speed over seconds). Reported per line, in processor time of the receiving
// thread and of the whole process, and as ratios: with over without.
void BM_RecordingCost(benchmark::State& state)
{
    // The program receives in a process with other threads (Qt's X event queue, D-Bus), so
    // malloc takes its locks whether a flight log's writer runs or not; so it does here.
    std::promise<void> done;
    const std::jthread otherThread([finished = done.get_future()] { finished.wait(); });
    const TDeviceStream stream = MakeDeviceStream(20000);
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && *folder ? folder : "/tmp") +
                             "/nolvar-bench-" + std::to_string(::getpid()) + ".nolvarlog";
    TReceiveRun without(TReceiveRun::TMode::Plain, path);
    TReceiveRun with(state.range(0) == 1 ? TReceiveRun::TMode::Recording
                                         : TReceiveRun::TMode::EncodingOnly,
                     path);
    TReceiveRun::TCost costWithout;
    TReceiveRun::TCost costWith;
    for (auto _ : state) {
        const TReceiveRun::TCost plain = without.Feed(stream);
        const TReceiveRun::TCost recorded = with.Feed(stream);
        costWithout.thread += plain.thread;
        costWithout.process += plain.process;
        costWith.thread += recorded.thread;
        costWith.process += recorded.process;
    }
    done.set_value();
    const double lines =
        static_cast<double>(state.iterations()) * static_cast<double>(stream.lines);
    state.SetItemsProcessed(static_cast<std::int64_t>(lines));
    state.counters["thread_ns_without"] = costWithout.thread * 1e9 / lines;
    state.counters["thread_ns_with"] = costWith.thread * 1e9 / lines;
    state.counters["thread_ratio"] = costWith.thread / costWithout.thread;
    state.counters["process_ns_without"] = costWithout.process * 1e9 / lines;
    state.counters["process_ns_with"] = costWith.process * 1e9 / lines;
    state.counters["process_ratio"] = costWith.process / costWithout.process;
    state.counters["dropped"] = with.Dropped();
    state.SetLabel(state.range(0) == 1 ? "recording to a file" : "encoding only");
}
BENCHMARK(BM_RecordingCost)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Encoding a flight log's events alone: a batch of received bytes and one line of each
// kind, over and over, onto a text emptied whenever it holds a writer's batch.
void BM_FlightLogEncode(benchmark::State& state)
{
    const TDeviceStream stream = MakeDeviceStream(64);
    TReceivePipeline pipeline;
    std::vector<TReceivedLinePtr> lines;
    pipeline.SubscribeLines([&lines](const TReceivedLinePtr& line) { lines.push_back(line); });
    pipeline.Receive(stream.bytes, TReceiveClock::now());
    const std::string_view batch = std::string_view(stream.bytes).substr(0, stream.batches[0]);
    std::string text;
    std::size_t bytes = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const TReceivedLinePtr& line = lines[next++ % lines.size()];
        if (line->number % 4 == 0) { // about one batch every four lines
            AppendReceivedEvent(text, line->receivedAt, batch);
        }
        AppendLineEvent(text, *line, line->number);
        if (text.size() >= TFlightLogWriter::TOptions{}.gatherBytes) {
            bytes += text.size();
            text.clear();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_line"] = benchmark::Counter(static_cast<double>(bytes + text.size()),
                                                          benchmark::Counter::kAvgIterations);
    state.SetLabel("items = device lines");
}
BENCHMARK(BM_FlightLogEncode);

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

// A flight's history, one reading a second: adding the readings of six hours, and the JSON
// of the history at the most points it holds, which the window thread writes every 10 s
// while sharing.
THistoryValues Reading(int second)
{
    const double altitude = second < 7200 ? 5.0 * second : 36000.0 - 2.0 * second;
    return {altitude, 5.123, 1013.25 - second * 0.0375, -51.23 + second * 1e-4, 7.412};
}

void BM_FlightHistoryAdd(benchmark::State& state)
{
    constexpr int kSeconds = 6 * 3600;
    const TReceiveTime start = TReceiveClock::now();
    for (auto _ : state) {
        TFlightHistory history;
        for (int second = 0; second < kSeconds; ++second) {
            history.Add(start + std::chrono::seconds(second), Reading(second));
        }
        benchmark::DoNotOptimize(history.Size());
    }
    state.SetItemsProcessed(state.iterations() * kSeconds);
    state.SetLabel("items = readings");
}
BENCHMARK(BM_FlightHistoryAdd)->Unit(benchmark::kMillisecond);

void BM_FlightHistoryJson(benchmark::State& state)
{
    // Readings until the next one would thin the points.
    const TReceiveTime start = TReceiveClock::now();
    TFlightHistory history;
    for (int second = 0; history.Size() + 1 < TFlightHistory::kDefaultCapacity; ++second) {
        history.Add(start + std::chrono::seconds(second), Reading(second));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = history.Json();
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["points"] = static_cast<double>(history.Size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FlightHistoryJson)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nolvar

BENCHMARK_MAIN();
