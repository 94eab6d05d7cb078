// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/FlightHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-15T10:15:02.123Z
const TReceiveTime kT0 =
    TReceiveTime{} + sys_days{2026y / December / 15}.time_since_epoch() + 10h + 15min + 2s + 123ms;

THistoryValues At(double altitude)
{
    return {altitude, 5.0, 1000.0, 20.0, 7.4};
}

// The numbers of one column of the history's JSON, in order; NaN for null.
std::vector<double> Column(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\":[";
    std::size_t at = json.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << name << " in " << json.substr(0, 200);
        return {};
    }
    at += key.size();
    const std::size_t end = json.find(']', at);
    std::vector<double> values;
    while (at < end) {
        const std::size_t comma = std::min(json.find(',', at), end);
        const std::string item = json.substr(at, comma - at);
        values.push_back(item == "null" ? std::nan("") : std::stod(item));
        at = comma + 1;
    }
    return values;
}

TEST(FlightHistory, ColumnsWithRoundedValuesAndNullsWhereThereIsNone)
{
    TFlightHistory history;
    history.Add(kT0 + 456us, {27412.649, std::nullopt, 18.2349, -51.456, std::nullopt});
    history.Add(kT0 + 1500ms + 456us, {27418.35, 5.1249, 18.1, -51.5, 7.40049});

    EXPECT_EQ(history.Json(), R"({"start":"2026-12-15T10:15:02.123Z","seconds":[0,1.5],)"
                              R"("altitudeMetres":[27412.6,27418.4],)"
                              R"("verticalRateMetresPerSecond":[null,5.12],)"
                              R"("pressureHpa":[18.23,18.1],"temperatureCelsius":[-51.46,-51.5],)"
                              R"("batteryVolts":[null,7.4]})");
}

TEST(FlightHistory, WithoutPointsHasNoStartAndEmptyColumns)
{
    TFlightHistory history;
    history.Add(kT0, At(100));
    history.Reset();
    EXPECT_EQ(history.Json(), R"({"start":null,"seconds":[],"altitudeMetres":[],)"
                              R"("verticalRateMetresPerSecond":[],"pressureHpa":[],)"
                              R"("temperatureCelsius":[],"batteryVolts":[]})");
}

TEST(FlightHistory, ReadingsSoonerThanTheSpacingAreLeftOutUnlessTheyAreTheHighest)
{
    TFlightHistory history(100, 1s);
    EXPECT_TRUE(history.Add(kT0, At(100)));
    EXPECT_FALSE(history.Add(kT0 + 400ms, At(90)));           // too soon
    EXPECT_TRUE(history.Add(kT0 + 600ms, At(120)));           // too soon, but the highest
    EXPECT_FALSE(history.Add(kT0 + 800ms, At(110)));          // too soon, and lower
    EXPECT_TRUE(history.Add(kT0 + 1000ms, At(105)));          // a spacing after the first
    EXPECT_FALSE(history.Add(kT0 + 900ms, THistoryValues{})); // earlier: counts as 1 s

    const std::string json = history.Json();
    EXPECT_EQ(Column(json, "seconds"), (std::vector<double>{0, 0.4})) << json;
    EXPECT_EQ(Column(json, "altitudeMetres"), (std::vector<double>{120, 105}));
    EXPECT_NE(json.find(R"("start":"2026-12-15T10:15:02.723Z")"), std::string::npos) << json;
}

// Whole flights, one reading a second: a climb at 5 m/s, the burst, then a descent; the kept
// points span all of it within the capacity, evenly, with the top. The bursts come at times
// spread over a quarter of an hour, so that the top lies at even and at odd places when the
// points are thinned.
TEST(FlightHistory, ThinsALongFlightAndKeepsItsTopItsEndsAndItsOrder)
{
    constexpr std::size_t kCapacity = 200;
    constexpr int kLastSecond = 4 * 3600;
    for (int burstSecond = 6000; burstSecond < 7000; burstSecond += 97) {
        SCOPED_TRACE("burst at " + std::to_string(burstSecond) + " s");
        const auto altitude = [burstSecond](int second) {
            return second <= burstSecond ? 5.0 * second
                                         : 5.0 * burstSecond - 8.0 * (second - burstSecond);
        };
        TFlightHistory history(kCapacity, 1s);
        std::size_t most = 0;
        for (int second = 0; second <= kLastSecond; ++second) {
            history.Add(kT0 + seconds(second), At(altitude(second)));
            most = std::max(most, history.Size());
        }
        EXPECT_LT(most, kCapacity);
        EXPECT_GE(history.Size(), kCapacity / 2 - 1);

        const std::string json = history.Json();
        const std::vector<double> times = Column(json, "seconds");
        const std::vector<double> altitudes = Column(json, "altitudeMetres");
        ASSERT_EQ(times.size(), history.Size());
        ASSERT_EQ(altitudes.size(), history.Size());
        const double spacing = duration<double>(history.Spacing()).count();
        EXPECT_GE(spacing, 128); // doubled at each thinning
        EXPECT_EQ(times.front(), 0);
        EXPECT_GT(times.back(), kLastSecond - spacing);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_EQ(*std::max_element(altitudes.begin(), altitudes.end()), altitude(burstSecond));
        // No gap wider than two spacings: no stretch of the flight, the climb included, is
        // left without points.
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_LE(times[i] - times[i - 1], 2 * spacing)
                << "between points " << i - 1 << " and " << i;
        }
    }
}

TEST(FlightHistory, RefusesARoomOrSpacingItCannotWorkWith)
{
    EXPECT_THROW(TFlightHistory(3, 1s), std::invalid_argument);
    EXPECT_THROW(TFlightHistory(100, 0s), std::invalid_argument);
}

TEST(FlightHistory, ResetGoesBackToTheFirstSpacing)
{
    TFlightHistory history(4, 1s);
    for (int second = 0; second < 10; ++second) {
        history.Add(kT0 + seconds(second), At(second));
    }
    EXPECT_GT(history.Spacing(), 1s);
    history.Reset();
    EXPECT_EQ(history.Size(), 0u);
    EXPECT_EQ(history.Spacing(), 1s);
}

} // namespace
} // namespace nolvar
