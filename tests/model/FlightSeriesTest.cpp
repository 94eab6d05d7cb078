// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/FlightSeries.h"

#include "device/SysUtils.h"
#include "flight/FlightTexts.h"
#include "flight/StandardAtmosphere.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

// Feeds device lines one at a time through a receive pipeline into the series collector and checks
// which points come out, at what time and with what value; the last tests check the header and
// clock texts. The fixture subscribes before each test, so its receive helper can return a line's
// points by series and leave the raw updates for checks of time. Series state carries over between
// lines within a test, so their order matters.
const TReceiveTime kT0 = TReceiveTime{} + 1'700'000'000s; // 2023-11-14 22:13:20 UTC
// The same instant as kT0, in the seconds that points carry; the two must change together.
const double kT0Seconds = 1'700'000'000.0;

// Lines through a real pipeline, each line's points collected by series.
class FlightSeriesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        pipeline.SubscribeLines(
            [this](const TReceivedLinePtr& line) { updates.push_back(series.Add(*line)); });
    }

    std::map<TSeries, double> Receive(const std::string& line, TReceiveTime at)
    {
        return Receive(line, TReceiveStamp::Steady(at));
    }

    std::map<TSeries, double> Receive(const std::string& line, const TReceiveStamp& at)
    {
        updates.clear();
        pipeline.Receive(line + "\r\n", at);
        std::map<TSeries, double> points;
        for (const TSeriesUpdate& update : updates) {
            for (const TSeriesPoint& point : update.Points()) {
                points[point.series] = point.value;
            }
        }
        return points;
    }

    TReceivePipeline pipeline;
    TFlightSeries series;
    std::vector<TSeriesUpdate> updates;
};

TEST_F(FlightSeriesTest, EachDecodedLineGivesThePointsOfItsKind)
{
    using S = TSeries;
    auto points = Receive("BARO 101325 2345 101300", kT0);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_DOUBLE_EQ(updates[0].time, kT0Seconds);
    EXPECT_EQ(points.size(), 4u); // no rate from one reading
    EXPECT_DOUBLE_EQ(points[S::Pressure], 1013.25);
    EXPECT_DOUBLE_EQ(points[S::FilteredPressure], 1013.0);
    EXPECT_DOUBLE_EQ(points[S::Temperature], 23.45);
    // Altitude comes from the first field, not the filtered one: 1013.00 hPa would put it about 2
    // m up, far outside this tolerance.
    EXPECT_NEAR(points[S::Altitude], 0.0, 0.01);

    points = Receive("ADC 1000 2000 3000", kT0 + 1s);
    EXPECT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[S::Battery], (1000 - 180) * 10.024 / 4096, 1e-9);
    EXPECT_NEAR(points[S::Charging], (2000 - 180) * 10.024 / 4096, 1e-9);
    EXPECT_NEAR(points[S::Capacitor], (3000 - 180) * 10.024 / 4096, 1e-9);

    points = Receive("UCMAX 125", kT0 + 2s);
    EXPECT_EQ(points.size(), 1u);
    EXPECT_DOUBLE_EQ(points[S::UcMax], 12.5);

    // The last two begin with good fields, yet one bad or missing field costs the line all its
    // points. Each line still produces one update, an empty one.
    for (const char* shownOnly : {"AscTimer 1 1 0 90000 180 0", "FireAscent pressure", "hello",
                                  "BARO 101325 x 101300", "ADC 1000 2000"}) {
        EXPECT_TRUE(Receive(shownOnly, kT0 + 3s).empty()) << shownOnly;
        ASSERT_EQ(updates.size(), 1u);
    }
}

TEST_F(FlightSeriesTest, ImpossiblePressuresGiveNoPressureAndNoAltitude)
{
    // Pressures are in hundredths of a hPa, so 110001 is 1100.01 hPa. Each line loses both
    // pressures and the altitude but keeps its temperature.
    for (const char* line :
         {"BARO 0 -1500 0", "BARO -500 -1500 -500", "BARO 110001 -1500 110001"}) {
        const auto points = Receive(line, kT0);
        EXPECT_EQ(points.size(), 1u) << line;
        EXPECT_DOUBLE_EQ(points.at(TSeries::Temperature), -15.0) << line;
    }
    // Both pressure fields are impossible in each line, but a line counts as one rejected reading.
    EXPECT_EQ(series.Values().RejectedReadings(), 3u);
    EXPECT_FALSE(series.Values().Altitude().has_value());
}

TEST_F(FlightSeriesTest, TheVerticalRateFollowsOnceEnoughReadingsCame)
{
    for (int i = 0; i < 40; ++i) {
        const double hundredths = std::round(StandardPressureHpa(1000.0 + 5.0 * i) * 100.0);
        const auto points = Receive("BARO " + std::to_string(static_cast<long>(hundredths)) +
                                        " 1500 " + std::to_string(static_cast<long>(hundredths)),
                                    kT0 + std::chrono::seconds(i));
        // The point holds the reading's own altitude; a median of three would trail this climb by
        // 5 m and fail.
        EXPECT_NEAR(points.at(TSeries::Altitude), 1000.0 + 5.0 * i, 1.0);
        // The sixth reading, 5 s after the first, is the first to give a rate.
        EXPECT_EQ(points.contains(TSeries::VerticalRate), i >= 5) << i;
        if (i >= 5) {
            EXPECT_NEAR(points.at(TSeries::VerticalRate), 5.0, 0.3) << i;
        }
    }
}

// Points go at the first record's UTC time plus the monotonic time since: a step of the
// system clock moves no point, and no time, however far back, starts another flight.
TEST_F(FlightSeriesTest, TimesRunOnTheMonotonicClockAndStaySorted)
{
    const TReceiveStamp first = TReceiveStamp::Steady(kT0);
    // clockStep shifts only the UTC label: later(20s, -50s) is labelled 30 s before the first
    // record while its monotonic time is 20 s after it.
    const auto later = [&first](std::chrono::seconds monotonic, std::chrono::seconds clockStep) {
        return TReceiveStamp{first.utc + monotonic + clockStep, first.monotonic + monotonic};
    };
    Receive("BARO 101325 2345 101300", first);
    Receive("UCMAX 125", later(10s, 0s));
    EXPECT_EQ(series.FlightTimeOrigin(), kT0Seconds);

    for (const std::chrono::seconds step : {-3600s, -50s, 3600s}) {
        Receive("UCMAX 126", later(20s, step));
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_DOUBLE_EQ(updates[0].time, kT0Seconds + 20.0) << step.count();
    }
    // A monotonic time out of order (a damaged log): the point goes at the newest time.
    Receive("BARO 0 2345 0", later(5s, 0s));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_DOUBLE_EQ(updates[0].time, kT0Seconds + 20.0);
    Receive("UCMAX 127", TReceiveStamp::Steady(kT0 - 1h));
    EXPECT_DOUBLE_EQ(updates[0].time, kT0Seconds + 20.0);
    EXPECT_EQ(series.FirstTime(), kT0Seconds);
    EXPECT_EQ(series.Values().RejectedReadings(), 1u);
}

TEST_F(FlightSeriesTest, ValuesThatAreNotFiniteGiveNoPoint)
{
    // 1e400 is beyond the range of a double. Unlike a field that is no number, it loses only its
    // own point.
    auto points = Receive("BARO 101325 1e400 101300", kT0);
    EXPECT_FALSE(points.contains(TSeries::Temperature));
    EXPECT_TRUE(points.contains(TSeries::Pressure));
    points = Receive("UCMAX 1e400", kT0 + 1s);
    EXPECT_TRUE(points.empty());
    points = Receive("UCMAX -1e400", kT0 + 2s);
    EXPECT_TRUE(points.empty());
}

TEST(FlightTexts, HeaderBeforeAnyReadingAndAfterAFlight)
{
    TFlightValues values;
    EXPECT_EQ(FlightHeaderText(values, std::nullopt),
              "altitude --   max --   rate --   on ground   burst --");

    double altitude = 100.0;
    int t = 0;
    const auto fly = [&](int seconds, double rate) {
        // t runs on across calls, and the altitude moves before each reading: the first reading of
        // the climb, at 300 s, is at 105 m.
        for (const int end = t + seconds; t < end; ++t) {
            altitude += rate;
            values.AddPressure(TReceiveStamp::Steady(kT0 + std::chrono::seconds(t)),
                               StandardPressureHpa(altitude));
        }
    };
    fly(300, 0.0);
    fly(2000, 5.0); // to 10100 m at 2299 s after kT0
    fly(120, -10.0);
    // The altitude and its maximum are the median of three readings, so a single top reading
    // counts as the one before it (10095 m); the descent starts at the last reading within
    // 30 m of the maximum, 2302 s after kT0.
    values.AddPressure(TReceiveStamp::Steady(kT0 + std::chrono::seconds(t)), 0.0);
    // This is about 31 km above the last good reading, so it leaves the altitude alone: the
    // header's 8910 m is the median of 8920, 8910 and 8900.
    values.AddPressure(TReceiveStamp::Steady(kT0 + std::chrono::seconds(t)),
                       StandardPressureHpa(40000.0)); // a dropped digit

    const char saved = FormatSettings().DecimalSeparator;
    // The rate is written with this shared separator, hence -10,0 below; the old value is put back
    // because other tests share the setting.
    FormatSettings().DecimalSeparator = ',';
    const std::string text = FlightHeaderText(values, 12s);
    FormatSettings().DecimalSeparator = saved;
    // The burst at 2302 s is 38 min 22 s after 22:13:20, which gives 22:51:42.
    EXPECT_EQ(text, "altitude 8910 m   max 10095 m   rate -10,0 m/s   descent   burst 22:51:42 UTC"
                    "   last line 12 s ago (stale)   1 impossible pressure ignored"
                    "   1 wild reading ignored");
    // The age is cut to whole seconds, not rounded, and is not yet stale. Counts of zero are left
    // out.
    EXPECT_EQ(FlightHeaderText(TFlightValues{}, 9999ms),
              "altitude --   max --   rate --   on ground   burst --   last line 9 s ago");
}

TEST(FlightTexts, TimesOfDayInUtcAndElapsedTimes)
{
    EXPECT_EQ(UtcClockText(kT0 + 999ms), "22:13:20");
    // Fractions are cut toward zero before the sign is chosen, so -0.5 gives 0:00:00 without a
    // minus. 3725 is 3600 + 2 * 60 + 5.
    const struct
    {
        double seconds;
        const char* text;
    } elapsed[] = {{0.0, "0:00:00"},    {59.9, "0:00:59"}, {3725.0, "1:02:05"},
                   {-65.0, "-0:01:05"}, {-0.5, "0:00:00"}, {36000.0, "10:00:00"}};
    for (const auto& e : elapsed) {
        EXPECT_EQ(ElapsedText(e.seconds), e.text) << e.seconds;
    }
}

} // namespace
} // namespace nolvar
