// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/FlightWatch.h"

#include "FlightLines.h"
#include "flight/StandardAtmosphere.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

const TReceiveTime kT0 = TReceiveTime{} + 1'797'328'800s; // 2026-12-15T10:00:00Z

TReceiveStamp At(double seconds)
{
    return TReceiveStamp::Steady(kT0 + std::chrono::duration_cast<TReceiveTime::duration>(
                                           std::chrono::duration<double>(seconds)));
}

std::string Timer(bool ascent, bool running, int countdown)
{
    return std::string(ascent ? "AscTimer" : "DescTimer") + " 1 0 " + (running ? "1" : "0") +
           " 90000 180 " + std::to_string(countdown) + "\r\n";
}

// A flight watch with everything it hears: the pipeline it listens to, and every alarm
// event as "<seconds> <kind> <event>".
class FlightWatchTest : public testing::Test
{
protected:
    FlightWatchTest()
    {
        watch.SubscribeAlarms([this](const TAlarm& alarm, TFlightWatch::TAlarmEvent event) {
            const TReceiveStamp& at = event == TFlightWatch::TAlarmEvent::Raised ? alarm.raised
                                      : event == TFlightWatch::TAlarmEvent::Cleared
                                          ? *alarm.cleared
                                          : *alarm.acknowledged;
            const double seconds = std::chrono::duration<double>(at.utc - kT0).count();
            char text[96];
            std::snprintf(text, sizeof text, "%g %s %s", seconds,
                          std::string(AlarmKindName(alarm.kind)).c_str(),
                          std::string(TFlightWatch::EventName(event)).c_str());
            events.emplace_back(text);
            texts.push_back(alarm.text);
        });
    }

    // Lines at `from`, `from + every`, ... up to `to` seconds, each made by line(t).
    void Lines(double from, double to, double every, const std::function<std::string(double)>& line)
    {
        for (double t = from; t <= to + 1e-9; t += every) {
            pipeline.Receive(line(t), At(t));
        }
    }

    // A flight from the ground at 100 m: a climb at 5 m/s from 60 s to `top`, then a fall
    // at `fall` m/s to the ground, where it stays; one reading a second up to `until`.
    void Fly(double top, double fall, double until, double from = 0.0)
    {
        Lines(from, until, 1.0, [&](double t) {
            const double climbEnd = 60.0 + (top - 100.0) / 5.0;
            const double altitude = t < 60.0       ? 100.0
                                    : t < climbEnd ? 100.0 + 5.0 * (t - 60.0)
                                                   : std::max(100.0, top - fall * (t - climbEnd));
            return test::BaroLineAt(altitude);
        });
    }

    TReceivePipeline pipeline;
    TFlight flight{pipeline};
    TFlightWatch watch{flight};
    std::vector<std::string> events;
    std::vector<std::string> texts;
};

TEST_F(FlightWatchTest, BatteryLowHoldsBeforeItRaisesAndClearsWithHysteresis)
{
    Lines(0, 20, 1, [](double) { return test::AdcLine(8.0, 10.0); });
    Lines(21, 21, 1, [](double) { return test::AdcLine(6.0, 10.0); }); // one low reading
    Lines(22, 30, 1, [](double) { return test::AdcLine(8.0, 10.0); });
    EXPECT_TRUE(events.empty());
    Lines(31, 40, 1, [](double) { return test::AdcLine(6.9, 10.0); });
    // Below 7 V from 31 s: three readings and five seconds later.
    EXPECT_EQ(events, std::vector<std::string>{"36 battery_low raised"});
    EXPECT_EQ(texts.back(), "battery low: 6.90 V");
    Lines(41, 60, 1,
          [](double) { return test::AdcLine(7.1, 10.0); }); // above, within the hysteresis
    EXPECT_EQ(events.size(), 1u);
    Lines(61, 70, 1, [](double) { return test::AdcLine(7.3, 10.0); });
    EXPECT_EQ(events,
              (std::vector<std::string>{"36 battery_low raised", "66 battery_low cleared"}));
    Lines(71, 80, 1, [](double) { return test::AdcLine(6.5, 10.0); }); // comes back: a new alarm
    EXPECT_EQ(events.back(), "76 battery_low raised");
    ASSERT_EQ(watch.Alarms().size(), 2u);
    EXPECT_EQ(watch.Alarms()[1].id, 2u);
}

TEST_F(FlightWatchTest, LinkLostAndSilent)
{
    watch.PortOpened(At(0));
    Lines(1, 10, 1, [](double) { return test::AdcLine(8.0, 10.0); });
    watch.Tick(At(24.9));
    EXPECT_TRUE(events.empty());
    watch.Tick(At(27)); // raised when the silence reached 15 s, at 25 s
    Lines(30, 30, 1, [](double) { return test::AdcLine(8.0, 10.0); });
    watch.LinkLost(At(40), "/dev/ttyUSB0: device removed");
    watch.Tick(At(80)); // lost is not silent
    watch.LinkRestored(At(90));
    watch.Tick(At(104));
    watch.Tick(At(106));
    EXPECT_EQ(events, (std::vector<std::string>{"25 link_silent raised", "30 link_silent cleared",
                                                "40 link_lost raised", "90 link_lost cleared",
                                                "105 link_silent raised"}));
    EXPECT_EQ(texts[0], "link silent: no line for 15 s");
    EXPECT_EQ(texts[2], "link lost: /dev/ttyUSB0: device removed");
    // Closed on purpose: nothing is silent or lost.
    watch.PortClosed(At(110));
    watch.Tick(At(500));
    EXPECT_EQ(events.back(), "110 link_silent cleared");
}

TEST_F(FlightWatchTest, NoDescentOrLandingAlarmOnTheGround)
{
    // Half an hour on the ground with the barometer's noise and a gust now and then.
    Lines(0, 1800, 1, [](double t) {
        return test::BaroLineAt(100.0 + 3.0 * std::sin(t * 0.7) +
                                (std::fmod(t, 300.0) < 8.0 ? 12.0 : 0.0));
    });
    EXPECT_TRUE(events.empty()) << events.front();
}

// "<kind> <event>" of each event, and the seconds of one.
std::vector<std::string> Without(const std::vector<std::string>& events)
{
    std::vector<std::string> named;
    for (const std::string& event : events) {
        named.push_back(event.substr(event.find(' ') + 1));
    }
    return named;
}

double SecondsOf(const std::vector<std::string>& events, const std::string& named)
{
    for (const std::string& event : events) {
        if (event.ends_with(' ' + named)) {
            return std::stod(event);
        }
    }
    return -1.0;
}

TEST_F(FlightWatchTest, UnexpectedDescentAndLanding)
{
    Fly(3100.0, 8.0, 1800.0);
    // The climb ends at 660 s, 3 km above the launch; the descent is confirmed some 25 s
    // later. The ground is reached at 1035 s; the altitude stays within 100 m from about
    // 1023 s, and the phase turns back to the ground some 45 s after the touch-down.
    const std::vector<std::string> named = Without(events);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0], "unexpected_descent raised");
    EXPECT_NEAR(SecondsOf(events, "unexpected_descent raised"), 685.0, 10.0);
    EXPECT_NEAR(SecondsOf(events, "unexpected_descent cleared"), 1080.0, 15.0);
    EXPECT_NEAR(SecondsOf(events, "landed raised"), 1083.0, 5.0);
    EXPECT_EQ(texts[0].substr(0, 24), "unexpected descent: at 2");
    EXPECT_TRUE(texts[0].ends_with(" above the launch, with no cut sent and no timer ended"));
    const auto landed = std::find(named.begin(), named.end(), "landed raised") - named.begin();
    EXPECT_EQ(texts[static_cast<std::size_t>(landed)].substr(0, 13), "landed: at 10");
}

TEST_F(FlightWatchTest, ADescentCloseToTheLaunchIsNoSurprise)
{
    Fly(1000.0, 8.0, 600.0); // only 900 m above the launch
    EXPECT_EQ(Without(events), std::vector<std::string>{"landed raised"});
}

// The device stops a timer at zero, and its cut starts the descent: explained. A timer reset
// long before its end explains nothing.
TEST_F(FlightWatchTest, ADescentAfterATimerEndedIsExpected)
{
    const auto fly = [this](int stopAt, int endsAt) {
        Lines(0, 900, 1, [&](double t) {
            const int left = endsAt - static_cast<int>(t);
            const bool running = t < stopAt && left > 0;
            const double altitude = t < 60    ? 100.0
                                    : t < 700 ? 100.0 + 4.5 * (t - 60)
                                              : 100.0 + 4.5 * 640 - 8.0 * (t - 700);
            return Timer(true, running, running ? left : 0) + test::BaroLineAt(altitude);
        });
    };
    fly(700, 700);
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), [](const std::string& event) {
        return event.find("unexpected_descent") != std::string::npos;
    })) << events.front();

    pipeline.Reset();
    events.clear();
    fly(300, 2000);
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [](const std::string& event) {
                               return event.ends_with("unexpected_descent raised");
                           }),
              events.end());
}

TEST_F(FlightWatchTest, TimerEndingAndCapacitorNotCharged)
{
    pipeline.Receive("UCMAX 125\r\n", At(0)); // 12.5 V
    Lines(0, 200, 1, [](double t) {
        const int left = 190 - static_cast<int>(t);
        return Timer(true, left > 0, std::max(0, left)) + test::AdcLine(8.0, 10.0); // 80% of 12.5 V
    });
    // The timer ends at 190 s: within 2 min from 70 s (capacitor held low since 5 s),
    // within 60 s from 130 s, held from 135 s; both clear when it has ended.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "70 capacitor_not_charged raised", "135 timer_ending raised",
                          "190 timer_ending cleared", "190 capacitor_not_charged cleared"}));
    EXPECT_EQ(texts[0], "capacitor not charged: 10.00 V, 80% of UC max 12.50 V, ascent timer "
                        "ends in 2 min 0 s");
    EXPECT_EQ(texts[1], "timer ending: ascent timer ends 10:03:10 UTC");
}

TEST_F(FlightWatchTest, FireCommandWithTheCapacitorLow)
{
    pipeline.Receive("UCMAX 125\r\n", At(0));
    Lines(0, 10, 1, [](double) { return test::AdcLine(8.0, 12.0); }); // charged
    watch.CommandWritten(At(11), "FIREascent\r", true);
    // Firing runs the capacitor down: that is no alarm.
    Lines(12, 30, 1, [](double) { return test::AdcLine(8.0, 9.0); });
    EXPECT_TRUE(events.empty());
    watch.CommandWritten(At(31), "FIREdescent\r", false); // failed: it counts for nothing
    EXPECT_TRUE(events.empty());
    watch.CommandWritten(At(32), "FIREdescent\r", true);
    EXPECT_EQ(events, std::vector<std::string>{"32 capacitor_not_charged raised"});
    EXPECT_EQ(texts[0], "capacitor not charged: 9.00 V, 72% of UC max 12.50 V, FIREdescent sent");
    watch.Tick(At(153));
    EXPECT_EQ(events.back(), "153 capacitor_not_charged cleared");
}

TEST_F(FlightWatchTest, AcknowledgedAlarmsStayUntilTheyClear)
{
    Lines(0, 10, 1, [](double) { return test::AdcLine(6.0, 10.0); });
    ASSERT_EQ(watch.Active().size(), 1u);
    EXPECT_TRUE(watch.Unacknowledged());
    watch.Acknowledge(At(11));
    EXPECT_FALSE(watch.Unacknowledged());
    EXPECT_EQ(watch.Active().at(0).state, TAlarmState::Acknowledged);
    Lines(12, 20, 1, [](double) { return test::AdcLine(8.0, 10.0); });
    EXPECT_TRUE(watch.Active().empty());
    EXPECT_EQ(events,
              (std::vector<std::string>{"5 battery_low raised", "11 battery_low acknowledged",
                                        "17 battery_low cleared"}));
}

TEST_F(FlightWatchTest, SwitchedOffKindsNeitherRaiseNorStay)
{
    Lines(0, 10, 1, [](double) { return test::AdcLine(6.0, 10.0); });
    TAlarmSettings settings;
    settings[TAlarmKind::BatteryLow].enabled = false;
    watch.SetSettings(settings, At(11));
    Lines(12, 60, 1, [](double) { return test::AdcLine(6.0, 10.0); });
    EXPECT_EQ(events, (std::vector<std::string>{"5 battery_low raised", "11 battery_low cleared"}));
    settings[TAlarmKind::BatteryLow] = {true, 5.5};
    watch.SetSettings(settings, At(61));
    Lines(62, 80, 1, [](double) { return test::AdcLine(6.0, 10.0); });
    EXPECT_EQ(events.size(), 2u);
}

TEST_F(FlightWatchTest, ANewFlightStartsANewList)
{
    int resets = 0;
    watch.SubscribeResets([&] { ++resets; });
    Lines(0, 10, 1, [](double) { return test::AdcLine(6.0, 10.0); });
    ASSERT_EQ(watch.Alarms().size(), 1u);
    pipeline.Reset();
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(watch.Alarms().empty());
    Lines(20, 30, 1, [](double) { return test::AdcLine(6.0, 10.0); });
    ASSERT_EQ(watch.Alarms().size(), 1u);
    EXPECT_EQ(watch.Alarms()[0].id, 1u);
}

TEST_F(FlightWatchTest, TheSetLevelComesFromTheCommandWritten)
{
    watch.CommandWritten(At(1), "SETPRESSURE  $3B6\r", true); // 950, as typed in hex
    ASSERT_EQ(watch.Predictions().levels.size(), 1u);
    EXPECT_EQ(watch.Predictions().levels[0].pressureHpa, 950.0);
    watch.CommandWritten(At(2), "SETPRESSURE 900\r", false);
    EXPECT_EQ(watch.Predictions().levels[0].pressureHpa, 950.0);
}

} // namespace
} // namespace nolvar
