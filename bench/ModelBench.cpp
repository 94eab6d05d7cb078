// The receive path of the main window, without widgets: device bytes in batches of varying
// size through the receive pipeline (line splitter, cutter, every display text, and one
// record per line for the listeners).

#include "ReceivePipeline.h"
#include "SysUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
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
