// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/Flight.h"

#include "FlightLines.h"
#include "log/FlightLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

const TReceiveTime kT0 = TReceiveTime{} + 1'797'329'702'000ms; // 2026-12-15T10:15:02Z

// What a flight's listener can see after a reading.
struct TSeen
{
    std::optional<double> rate;
    TFlightPhase phase = TFlightPhase::OnGround;
    std::optional<double> maximum;
    std::optional<TMonotonicTime> launch;
    std::optional<TMonotonicTime> burst;
    double time = 0.0; // of the record's points

    friend bool operator==(const TSeen&, const TSeen&) = default;
};

// One barometer line a second through a pipeline and its flight: on the ground at 120 m,
// a climb at 5 m/s, a descent at 8 m/s, the landing. The system clock steps once by `step`
// at `stepAt` seconds into the flight; the monotonic clock goes on.
class TFlownFlight
{
public:
    static constexpr int kSeconds = 5100;

    TFlownFlight(std::chrono::milliseconds step, int stepAt)
    {
        flight.Subscribe([this](const TReceivedLinePtr& line, const TSeriesUpdate& points) {
            const TFlightValues& values = flight.Values();
            seen.push_back(
                {values.VerticalRate(), values.Phase(), values.MaxAltitude(),
                 values.LaunchTime() ? std::optional(values.LaunchTime()->monotonic) : std::nullopt,
                 values.BurstTime() ? std::optional(values.BurstTime()->monotonic) : std::nullopt,
                 points.time});
            labels.push_back(line->receivedAt);
        });
        flight.SubscribeResets([this] { ++resets; });
        TReceiveStamp last{kT0, TMonotonicTime(1000h)};
        TFlightLogHeader header;
        header.startedAt = last.utc;
        header.program = "test";
        log = EncodeHeader(header);
        for (int t = 0; t < kSeconds; ++t) {
            const TReceiveStamp at{kT0 + std::chrono::seconds(t) + (t >= stepAt ? step : 0ms),
                                   TMonotonicTime(1000h + std::chrono::seconds(t))};
            const std::string bytes = test::BaroLineAt(AltitudeAt(t));
            // As the recorder writes it.
            if (const auto stepped = ClockStepEvent(last, at)) {
                AppendEvent(log, *stepped);
            }
            AppendReceivedEvent(log, at.utc, bytes);
            pipeline.Receive(bytes, at);
        }
    }

    static double AltitudeAt(int t)
    {
        if (t < 300) {
            return 120.0;
        }
        if (t < 2700) {
            return 120.0 + 5.0 * (t - 300);
        }
        return std::max(120.0, 12120.0 - 8.0 * (t - 2700));
    }

    TReceivePipeline pipeline;
    TFlight flight{pipeline};
    std::vector<TSeen> seen;
    std::vector<TReceiveTime> labels;
    int resets = 0;
    std::string log;
};

struct TClockStepCase
{
    std::chrono::milliseconds step;
    int at; // seconds into the flight
};

class ClockStepTable : public testing::TestWithParam<TClockStepCase>
{};

// A step of the system clock, back or forward, in the climb or after the landing, changes
// no rate, no phase, no maximum, no launch or burst and no plotted time, and never starts
// another flight: the flight is the same as with a clock that kept time. Only the labels
// follow the clock.
TEST_P(ClockStepTable, ChangesNothingButTheLabels)
{
    const auto [step, at] = GetParam();
    const TFlownFlight steady(0ms, TFlownFlight::kSeconds);
    const TFlownFlight stepped(step, at);
    ASSERT_EQ(stepped.seen.size(), steady.seen.size());
    for (std::size_t t = 0; t < steady.seen.size(); ++t) {
        ASSERT_EQ(stepped.seen[t], steady.seen[t]) << "at " << t << " s";
    }
    EXPECT_EQ(stepped.resets, 0);
    EXPECT_EQ(stepped.flight.Series().FirstTime(), steady.flight.Series().FirstTime());
    EXPECT_EQ(stepped.labels.back(), steady.labels.back() + step);

    // And the flight is right: the climb's rate, the descent's, the landing.
    const std::vector<TSeen>& seen = stepped.seen;
    EXPECT_NEAR(*seen[2000].rate, 5.0, 0.5);
    EXPECT_EQ(seen[2000].phase, TFlightPhase::Ascent);
    EXPECT_NEAR(*seen[3500].rate, -8.0, 0.5);
    EXPECT_EQ(seen[3500].phase, TFlightPhase::Descent);
    EXPECT_EQ(seen.back().phase, TFlightPhase::OnGround);
    EXPECT_NEAR(*seen.back().rate, 0.0, 0.5);
    ASSERT_TRUE(seen.back().burst.has_value());
    EXPECT_NEAR(std::chrono::duration<double>(*seen.back().burst - TMonotonicTime(1000h)).count(),
                2700.0, 5.0);
}

// A replay of the flight's log, clock step and all, sees what the live flight saw.
TEST_P(ClockStepTable, ReplayOfTheLogSeesWhatTheLiveFlightSaw)
{
    const auto [step, at] = GetParam();
    const TFlownFlight live(step, at);
    ASSERT_NE(live.log.find(R"("event":"clock_step")"), std::string::npos);

    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    std::vector<TSeen> seen;
    std::vector<double> times;
    flight.Subscribe([&](const TReceivedLinePtr&, const TSeriesUpdate& points) {
        const TFlightValues& values = flight.Values();
        seen.push_back(
            {values.VerticalRate(), values.Phase(), values.MaxAltitude(), {}, {}, points.time});
    });
    TFlightLogFeed feed(pipeline);
    TFlightLogParser parser([&](const TFlightLogHeader& header) { feed.Header(header); },
                            [&](const TFlightEvent& event) { feed.Event(event); });
    parser.Add(live.log);
    parser.Finish();
    ASSERT_TRUE(parser.Problems().empty());
    ASSERT_EQ(seen.size(), live.seen.size());
    for (std::size_t t = 0; t < seen.size(); ++t) {
        TSeen expected = live.seen[t];
        expected.launch.reset();
        expected.burst.reset();
        ASSERT_EQ(seen[t], expected) << "at " << t << " s";
    }
}

const TClockStepCase kClockSteps[] = {
    {-1s, 1000}, {-20s, 1000}, {-50s, 1000}, {-90s, 1000}, {-3600s, 1000}, {3600s, 1000},
    {-1s, 4600}, {-20s, 4600}, {-50s, 4600}, {-90s, 4600}, {-3600s, 4600}, {3600s, 4600},
};

INSTANTIATE_TEST_SUITE_P(Steps, ClockStepTable, testing::ValuesIn(kClockSteps),
                         [](const testing::TestParamInfo<TClockStepCase>& step) {
                             const auto seconds = step.param.step.count() / 1000;
                             return std::string(seconds < 0 ? "back_" : "forward_") +
                                    std::to_string(std::abs(seconds)) + "s_at_" +
                                    std::to_string(step.param.at) + "s";
                         });

// A reset of the pipeline (a replay of another flight) is the only thing that starts the
// flight afresh: after flight A and a reset, flight B looks as it does alone.
TEST(Flight, StartsAfreshWhenThePipelineDoesAndOnlyThen)
{
    const auto fly = [](TReceivePipeline& pipeline, TReceiveTime start, double ground) {
        for (int t = 0; t < 900; ++t) {
            const double altitude = ground + (t < 300 ? 0.0 : 5.0 * (t - 300));
            pipeline.Receive(test::BaroLineAt(altitude), start + std::chrono::seconds(t));
        }
    };
    TReceivePipeline alone;
    TFlight flightB(alone);
    fly(alone, kT0 + 48h, 500.0);

    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    int resets = 0;
    flight.SubscribeResets([&] {
        ++resets;
        EXPECT_FALSE(flight.Values().MaxAltitude().has_value());
        EXPECT_FALSE(flight.Series().FirstTime().has_value());
    });
    fly(pipeline, kT0, 120.0);
    ASSERT_EQ(flight.Values().Phase(), TFlightPhase::Ascent);
    pipeline.Reset();
    EXPECT_EQ(resets, 1);
    fly(pipeline, kT0 + 48h, 500.0);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(flight.Series().FirstTime(), flightB.Series().FirstTime());
    EXPECT_EQ(flight.Series().FlightTimeOrigin(), flightB.Series().FlightTimeOrigin());
    EXPECT_EQ(flight.Values().MaxAltitude(), flightB.Values().MaxAltitude());
    EXPECT_EQ(flight.Values().LaunchTime(), flightB.Values().LaunchTime());
    EXPECT_EQ(flight.Values().VerticalRate(), flightB.Values().VerticalRate());
}

// What a listener of the flight throws reaches the pipeline's error handler, after every
// listener has had the record.
TEST(Flight, ListenersErrorsReachThePipelinesHandler)
{
    TReceivePipeline pipeline;
    std::vector<std::string> errors;
    pipeline.SetErrorHandler([&](const std::exception& error) { errors.push_back(error.what()); });
    TFlight flight(pipeline);
    int heard = 0;
    flight.Subscribe([](const TReceivedLinePtr&, const TSeriesUpdate&) {
        throw std::runtime_error("cannot plot this");
    });
    flight.Subscribe([&](const TReceivedLinePtr&, const TSeriesUpdate&) { ++heard; });
    pipeline.Receive("UCMAX 125\r\n", kT0);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(errors, std::vector<std::string>{"cannot plot this"});
}

} // namespace
} // namespace nolvar
