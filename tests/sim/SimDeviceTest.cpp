// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimDevice.h"

#include "SimOptions.h"
#include "device/uNolvar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace nolvar::sim {
namespace {

// What a TCutter has stored, to see whether a line changed anything.
struct TCutterState
{
    // Raw converter counts are kept, not volts, so two snapshots compare as whole numbers without
    // rounding.
    std::uint16_t battery, pump, capacitor;
    long double cutoff, lastLP, baroP, baroT, baroPFilter;
    TTimerRec ascent, descent;

    // Copies the values out through the getters, so lines fed to the cutter later leave the
    // snapshot as it was. A test takes one before and one after and compares the two.
    explicit TCutterState(const TCutter& c)
        : battery(c.UBatterie().raw), pump(c.ULadepumpe().raw), capacitor(c.UKondensator().raw),
          cutoff(c.UCcutoff()), lastLP(c.lastLP()), baroP(c.Baro_P()), baroT(c.Baro_T()),
          baroPFilter(c.Baro_PFilter()), ascent(c.AscentTimer()), descent(c.DescentTimer())
    {}
    // The defaulted comparison goes member by member, so a field added above joins it without
    // further work. The long double members compare exactly, with no tolerance: a line that
    // shifted the filter by the smallest amount would show.
    friend bool operator==(const TCutterState&, const TCutterState&) = default;
};

bool StartsWith(const std::string& line, std::string_view prefix)
{
    return line.starts_with(prefix);
}

// The prefix decides how much is told apart: "FireAscent" counts the lines for timer, pressure and
// command alike, while "FireAscent timer" counts one cause. The blank in "ADC " keeps longer
// keywords out.
std::size_t CountPrefix(const std::vector<std::string>& lines, std::string_view prefix)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return StartsWith(l, prefix); }));
}

TSimConfig WithSeed(std::uint32_t seed)
{
    TSimConfig config;
    config.seed = seed;
    return config;
}

// Joins a simulated device to the decoder that reads its lines, so most expectations check what
// the receiving program would see. RunTo and Command pass on what the device says. A test that
// calls the device directly leaves the cutter as it was.
class SimDeviceTest : public ::testing::Test
{
protected:
    // Runs the device to t and hands every line to the cutter; returns the lines.
    std::vector<std::string> RunTo(double t)
    {
        // A new vector for each call, because AdvanceTo appends: the caller gets just the lines
        // that came since the previous call.
        std::vector<std::string> lines;
        device.AdvanceTo(t, lines);
        Feed(lines);
        return lines;
    }

    // The answers reach the cutter at once, without device time passing, so timer state can be
    // checked right after a command. Values that come by ADC line stay old until the next RunTo.
    std::vector<std::string> Command(std::string_view text)
    {
        std::vector<std::string> answers = device.Command(text);
        Feed(answers);
        return answers;
    }

    // Notes the filtered pressure after each BARO line, which gives one entry per pressure sample
    // and lets tests check the trend between samples, not only the last value.
    void Feed(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines) {
            cutter.readComData(line);
            if (StartsWith(line, "BARO"))
                filteredPressures.push_back(cutter.Baro_PFilter());
        }
    }

    // This is the level in the last ADC line that was fed, not the level now. After a command that
    // changes the capacitor, run the device on before reading it here.
    double CapacitorAtCutter() const
    {
        return static_cast<double>(cutter.UKondensator().getSpannung());
    }

    // A fixed seed makes the noise the same on each run, so the tolerances in the tests cannot
    // fail by chance.
    TSimDevice device{WithSeed(42)};
    TCutter cutter;
    std::vector<long double> filteredPressures;
};

TEST_F(SimDeviceTest, StatusLinesDecodeToAPlausibleDeviceOnTheGround)
{
    RunTo(3.0); // the last BARO line at 2.5 s, 12.5 m up
    // The default drain of 0.05 V an hour takes off only about 0.04 mV in 3 s, so the tolerance is
    // there for noise and converter steps.
    EXPECT_NEAR(static_cast<double>(cutter.UBatterie().getSpannung()), 7.4, 0.01);
    EXPECT_NEAR(static_cast<double>(cutter.UCcutoff()), 6.0, 1e-9);
    EXPECT_NEAR(static_cast<double>(cutter.Baro_P()), StandardPressure(12.5), 0.1);
    // The filtered pressure lags behind.
    EXPECT_GT(cutter.Baro_PFilter(), cutter.Baro_P());
    // Below the sea-level value, so the filter has started to follow and does not just hold its
    // first reading.
    EXPECT_LT(cutter.Baro_PFilter(), 1013.25L);
    EXPECT_NEAR(static_cast<double>(cutter.Baro_T()), 15.0, 0.2);
    // Charging is off at switch-on: pump and capacitor read about nothing.
    EXPECT_LT(cutter.ULadepumpe().getSpannung(), 0.01L);
    EXPECT_LT(cutter.UKondensator().getSpannung(), 0.01L);

    const TTimerRec ascent = cutter.AscentTimer();
    EXPECT_TRUE(ascent.enable);
    EXPECT_FALSE(ascent.checkPressure);
    EXPECT_FALSE(ascent.active);
    EXPECT_EQ(ascent.counter, 180);
    const TTimerRec descent = cutter.DescentTimer();
    EXPECT_TRUE(descent.enable);
    EXPECT_TRUE(descent.checkPressure);
    // Pressures in timer records are in hundredths of a hectopascal: 90000 is 900 hPa. The
    // counters are in minutes.
    EXPECT_EQ(descent.pressure, 90000);
    EXPECT_EQ(descent.counter, 240);
}

TEST_F(SimDeviceTest, PressureFallsDuringTheAscentAndRisesAfterTheCut)
{
    RunTo(600.0); // 3000 m at 5 m/s
    // One BARO line a second gives about 600 samples. Without this check an empty list would skip
    // the loop below and the test would pass having compared nothing.
    ASSERT_GE(filteredPressures.size(), 500u);
    // Samples ten seconds apart are 50 m apart, several hectopascals, so noise on single samples
    // cannot turn the comparison round.
    for (std::size_t i = 10; i < filteredPressures.size(); i += 10)
        EXPECT_LT(filteredPressures[i], filteredPressures[i - 10]) << "sample " << i;
    // The last BARO line is from 599.5 s, 2.5 m below the 3000 m, which makes about 0.2 hPa of the
    // tolerance.
    EXPECT_NEAR(static_cast<double>(cutter.Baro_P()), StandardPressure(3000.0), 0.5);
    EXPECT_NEAR(static_cast<double>(cutter.Baro_T()), 15.0 - 6.5 * 3.0, 0.2);

    const std::vector<std::string> answer = Command("FIREascent");
    ASSERT_EQ(answer, std::vector<std::string>{"FireAscent OK"});
    // The phase changes with the command itself; no device time has passed since it was sent.
    EXPECT_EQ(device.Flight().Phase(), TFlightPhase::Descent);
    const long double atCut = cutter.Baro_PFilter();
    // Drops the samples of the ascent, so that index 0 is the first sample after the cut. Left in,
    // their falling values would fail the loop that expects a rise.
    filteredPressures.clear();
    RunTo(720.0);
    // The filter lags a few seconds behind the turn.
    for (std::size_t i = 20; i < filteredPressures.size(); i += 10)
        EXPECT_GT(filteredPressures[i], filteredPressures[i - 10]) << "sample " << i;
    // In 120 s at 5 m/s or more the device falls at least 600 m, worth about 55 hPa at this
    // height.
    EXPECT_GT(cutter.Baro_PFilter(), atCut + 50.0L);
    EXPECT_GT(cutter.Baro_T(), -4.5L);
}

TEST_F(SimDeviceTest, TemperatureStopsFallingAtTheTropopause)
{
    RunTo(2200.0); // 11 km
    // 15 degrees less 6.5 for each of 11 km is -56.5.
    EXPECT_NEAR(static_cast<double>(cutter.Baro_T()), -56.5, 0.2);
    RunTo(3000.0); // 15 km
    // With the same lapse for 4 km more it would read -82.5, so this shows that the fall has
    // stopped while the pressure below goes on falling.
    EXPECT_NEAR(static_cast<double>(cutter.Baro_T()), -56.5, 0.2);
    EXPECT_NEAR(static_cast<double>(cutter.Baro_P()), StandardPressure(15000.0), 0.2);
}

TEST_F(SimDeviceTest, UnlessCutTheBalloonBurstsAndTheFlightLands)
{
    TSimConfig config;
    config.flight.burstAltitude = 2000.0;
    TSimDevice burst(config);
    std::vector<std::string> lines;
    // 2000 m at 5 m/s are reached after 400 s, so this looks one second past the burst. No command
    // was sent to this device.
    burst.AdvanceTo(401.0, lines);
    EXPECT_EQ(burst.Flight().Phase(), TFlightPhase::Descent);
    burst.AdvanceTo(2000.0, lines);
    EXPECT_EQ(burst.Flight().Phase(), TFlightPhase::Landed);
    // Read from the flight itself, not from a BARO line, so there is no noise and the tolerance
    // can be tight.
    EXPECT_NEAR(burst.Flight().Pressure(), 1013.25, 1e-6);
}

TEST_F(SimDeviceTest, TelemetryComesAtTheConfiguredRates)
{
    TSimConfig config;
    // Lines per second of device time; 0 turns a kind off. Over 10 s this makes 20 ADC lines, no
    // BARO, 10 of each timer and 5 UCMAX.
    config.rates = {.adc = 2.0, .baro = 0.0, .timer = 1.0, .ucmax = 0.5};
    TSimDevice rated(config);
    std::vector<std::string> lines;
    rated.AdvanceTo(10.0, lines);
    EXPECT_EQ(CountPrefix(lines, "ADC "), 20u);
    EXPECT_EQ(CountPrefix(lines, "BARO "), 0u);
    EXPECT_EQ(CountPrefix(lines, "AscTimer "), 10u);
    EXPECT_EQ(CountPrefix(lines, "DescTimer "), 10u);
    EXPECT_EQ(CountPrefix(lines, "UCMAX "), 5u);
    // Each line comes with the device time it is due at.
    TSimDevice timed(config);
    std::vector<TDeviceLine> timedLines;
    timed.AdvanceTo(10.0, timedLines);
    // Also guards the fixed indices below, which need at least one line.
    ASSERT_EQ(timedLines.size(), lines.size());
    EXPECT_EQ(timedLines[0].time, 0.125); // half an ADC period in
    EXPECT_EQ(timedLines[0].text.substr(0, 4), "ADC ");
    // Equal times are allowed, since lines of different kinds may fall due together.
    for (std::size_t i = 1; i < timedLines.size(); ++i)
        EXPECT_LE(timedLines[i - 1].time, timedLines[i].time);
    // A line due exactly at the time asked for is included, not left for the next call.
    EXPECT_EQ(timedLines.back().time, 10.0);
    // In many small steps the same lines come as in one big one.
    TSimDevice stepped(config);
    std::vector<std::string> steppedLines;
    // Each time is worked out from i, not summed: adding 0.01 a thousand times ends just short of
    // 10 and would miss the line due at 10.0. The match also means that noise may not depend on
    // how often AdvanceTo is called.
    for (int i = 1; i <= 1000; ++i)
        stepped.AdvanceTo(i * 0.01, steppedLines);
    EXPECT_EQ(steppedLines, lines);
}

TEST_F(SimDeviceTest, TheSameSeedGivesTheSameLines)
{
    TSimDevice a(WithSeed(7));
    TSimDevice b(WithSeed(7));
    // The third device has another seed. Without it a device with no noise at all would pass as
    // well.
    TSimDevice c(WithSeed(8));
    std::vector<std::string> la;
    std::vector<std::string> lb;
    std::vector<std::string> lc;
    a.AdvanceTo(30.0, la);
    b.AdvanceTo(30.0, lb);
    c.AdvanceTo(30.0, lc);
    EXPECT_EQ(la, lb);
    EXPECT_NE(la, lc);
}

TEST_F(SimDeviceTest, ChargingFillsTheCapacitorTowardsTheChargingVoltage)
{
    EXPECT_EQ(Command("LOADBATon"), std::vector<std::string>{"LOADBAT on"});
    RunTo(5.0);
    // Some seconds in, the level must lie between empty and full, which rules out a capacitor that
    // jumps to its end value.
    const double partly = CapacitorAtCutter();
    EXPECT_GT(partly, 2.0);
    EXPECT_LT(partly, 5.5);
    RunTo(60.0);
    EXPECT_NEAR(CapacitorAtCutter(), 6.0, 0.02);
    EXPECT_NEAR(static_cast<double>(cutter.ULadepumpe().getSpannung()), 6.0, 0.01);

    // The argument is in tenths of a volt: 80 is 8.0 V. The extra parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ(Command("ULP 80"), (std::vector<std::string>{"ULP 80 OK", "UCMAX 80"}));
    EXPECT_NEAR(static_cast<double>(cutter.UCcutoff()), 8.0, 1e-9);
    RunTo(120.0);
    EXPECT_NEAR(CapacitorAtCutter(), 8.0, 0.02);

    EXPECT_EQ(Command("LOADBAToff"), std::vector<std::string>{"LOADBAT off"});
    RunTo(130.0);
    // The pump reading drops as soon as charging is off, while the capacitor keeps its charge.
    EXPECT_LT(cutter.ULadepumpe().getSpannung(), 0.01L);
    EXPECT_NEAR(CapacitorAtCutter(), 8.0, 0.1); // it only leaks slowly

    EXPECT_EQ(Command("DISCHARGE"), std::vector<std::string>{"DISCHARGE OK"});
    // Needed so that a new ADC line arrives; the cutter would otherwise still show the 8 V from
    // before the command.
    RunTo(132.0);
    EXPECT_LT(CapacitorAtCutter(), 0.01);
}

TEST_F(SimDeviceTest, FiringEmptiesTheCapacitorAndOnlyTheAscentCutterCuts)
{
    Command("LOADBATon");
    RunTo(60.0);
    // Makes sure there is a charge to lose, or the zero after firing would prove nothing.
    ASSERT_GT(CapacitorAtCutter(), 5.0);
    EXPECT_EQ(Command("FIREdescent"), std::vector<std::string>{"FireDescent OK"});
    // Asked of the device, because the cutter still holds the ADC line from before the shot.
    // Firing empties the capacitor to exactly 0 at once.
    EXPECT_EQ(device.CapacitorVolts(), 0.0);
    EXPECT_EQ(device.Flight().Phase(), TFlightPhase::Ascent);

    // Charging stays on after a shot, so another 60 s fill the capacitor again for the second one.
    RunTo(120.0);
    ASSERT_GT(CapacitorAtCutter(), 5.0);
    EXPECT_EQ(Command("FIREascent"), std::vector<std::string>{"FireAscent OK"});
    EXPECT_EQ(device.CapacitorVolts(), 0.0);
    EXPECT_EQ(device.Flight().Phase(), TFlightPhase::Descent);
}

TEST_F(SimDeviceTest, StartResetAndTheCountdown)
{
    const std::vector<std::string> started = Command("START_TIMER");
    // An assertion, not an expectation: the indices below would read past the end of a shorter
    // answer.
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0], "START_TIMER OK");
    // The fields are enable, pressure check, active, threshold, minutes and seconds left; 180
    // minutes are 10800 s.
    EXPECT_EQ(started[1], "AscTimer 1 0 1 0 180 10800");
    EXPECT_EQ(started[2], "DescTimer 1 1 1 90000 240 14400");
    EXPECT_TRUE(cutter.AscentTimer().active);
    EXPECT_TRUE(cutter.DescentTimer().active);

    RunTo(100.8); // the last timer lines at 100.75 s
    // Started at device time 0, so at 100.75 s there are 100 whole seconds gone and 10700 left.
    EXPECT_EQ(cutter.AscentTimer().countdown, 10800 - 100);
    EXPECT_EQ(cutter.DescentTimer().countdown, 14400 - 100);

    const std::vector<std::string> reset = Command("RESETall");
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[0], "RESETall OK");
    // Only the active flag and the countdown go back; minutes, threshold and pressure check stay
    // as set.
    EXPECT_EQ(reset[1], "AscTimer 1 0 0 0 180 10800");
    EXPECT_EQ(reset[2], "DescTimer 1 1 0 90000 240 14400");
    // Runs on past further timer lines, to see that the countdown stands still and not just that
    // the answer said so.
    RunTo(110.5);
    EXPECT_FALSE(cutter.AscentTimer().active);
    EXPECT_EQ(cutter.AscentTimer().countdown, 10800);
}

TEST_F(SimDeviceTest, StartTimerLeavesADisabledTimerStopped)
{
    // The arguments are enable, pressure check, minutes and threshold in hPa, so this disables the
    // descent timer and leaves the rest at its defaults.
    Command("SET_DSC 0 1 240 900");
    Command("START_TIMER");
    EXPECT_TRUE(device.Settings().ascent.active);
    EXPECT_FALSE(device.Settings().descent.active);
}

TEST_F(SimDeviceTest, AnAscentTimerThatRunsOutFiresAndCuts)
{
    // Zero minutes are raised to one: the answer shows 1 minute and 60 s.
    EXPECT_EQ(Command("SET_ASC 1 0 1 0"),
              (std::vector<std::string>{"SET_ASC OK", "AscTimer 1 0 0 0 1 60"}));
    Command("START_TIMER");
    std::vector<std::string> lines = RunTo(59.5);
    EXPECT_EQ(CountPrefix(lines, "FireAscent"), 0u);
    EXPECT_EQ(device.Flight().Phase(), TFlightPhase::Ascent);
    lines = RunTo(61.0);
    // Looks for the exact line, as its place matters: the timer line right behind it must already
    // show the timer stopped with 0 s left.
    const auto fired = std::find(lines.begin(), lines.end(), "FireAscent timer");
    ASSERT_NE(fired, lines.end());
    // Both checks come before the dereference, which is undefined at the end of the vector.
    ASSERT_NE(fired + 1, lines.end());
    EXPECT_EQ(*(fired + 1), "AscTimer 1 0 0 0 1 0");
    EXPECT_EQ(device.Flight().Phase(), TFlightPhase::Descent);
    EXPECT_FALSE(cutter.AscentTimer().active);
    EXPECT_EQ(cutter.AscentTimer().countdown, 0);
}

TEST_F(SimDeviceTest, AscentPressureCheckFiresWhenTheBalloonClimbsToTheThreshold)
{
    Command("SET_ASC 1 1 180 900");
    Command("START_TIMER");
    const double altitude = StandardAltitude(900.0); // about 990 m, 198 s
    // Stops 2 s, or 10 m, short of the threshold, where nothing may have fired yet.
    std::vector<std::string> lines = RunTo(altitude / 5.0 - 2.0);
    EXPECT_EQ(CountPrefix(lines, "FireAscent"), 0u);
    double firedAt = 0.0;
    // Quarter-second steps are 1.25 m of climb, finer than the 2 m allowed below. The value 0.0
    // stands for not fired, so if the loop runs out the expectation fails.
    for (double t = altitude / 5.0 - 2.0; t < altitude / 5.0 + 2.0 && firedAt == 0.0; t += 0.25) {
        lines = RunTo(t);
        if (CountPrefix(lines, "FireAscent pressure") == 1)
            firedAt = device.Flight().Altitude();
    }
    EXPECT_NEAR(firedAt, altitude, 2.0);
    EXPECT_EQ(device.Flight().Phase(), TFlightPhase::Descent);
}

TEST_F(SimDeviceTest, DescentPressureCheckFiresOnTheWayDownOnly)
{
    Command("START_TIMER");                        // descent timer: pressure check at 900 hPa
    std::vector<std::string> lines = RunTo(400.0); // climbs through 900 hPa to 2000 m
    EXPECT_EQ(CountPrefix(lines, "FireDescent"), 0u);
    Command("FIREascent");
    double firedAt = 0.0;
    // One-second steps near 900 hPa are a little over 5 m, about 0.6 hPa, which fits the tolerance
    // of 1 hPa.
    for (double t = 401.0; t < 800.0 && firedAt == 0.0; t += 1.0) {
        lines = RunTo(t);
        if (std::find(lines.begin(), lines.end(), "FireDescent pressure") != lines.end())
            firedAt = device.Flight().Pressure();
    }
    EXPECT_NEAR(firedAt, 900.0, 1.0);
    EXPECT_FALSE(cutter.DescentTimer().active);
    // The descent cutter does not change the flight.
    EXPECT_NE(device.Flight().Phase(), TFlightPhase::Ascent);
}

TEST_F(SimDeviceTest, SetTimerCommandsConfigureAndStopTheTimer)
{
    // Both timers run first, so the 0 in the active field of the answers below shows that setting
    // a timer stops it.
    Command("START_TIMER");
    EXPECT_EQ(Command("SET_ASC 0 0 90 0"),
              (std::vector<std::string>{"SET_ASC OK", "AscTimer 0 0 0 0 90 5400"}));
    // The threshold is stored as 85000 even though the pressure check is off, and 30 minutes
    // become 1800 s.
    EXPECT_EQ(Command("SET_DSC 1 0 30 850"),
              (std::vector<std::string>{"SET_DSC OK", "DescTimer 1 0 0 85000 30 1800"}));
    const TTimerRec descent = cutter.DescentTimer();
    EXPECT_TRUE(descent.enable);
    EXPECT_FALSE(descent.checkPressure);
    EXPECT_EQ(descent.pressure, 85000);
    EXPECT_EQ(descent.counter, 30);
    EXPECT_FALSE(cutter.AscentTimer().enable);
}

// The configuration window sends the numbers as typed: runs of blanks, signs and
// hexadecimal forms that pass the integer format.
TEST_F(SimDeviceTest, SetTimerCommandsTakeNumbersAsTheOperatorTypedThem)
{
    EXPECT_EQ(Command("SET_ASC 1 0  180 0")[1], "AscTimer 1 0 0 0 180 10800");
    // Index 1 is the timer line after the acknowledgement. $F0 is 240 and 0x3C is 60, while the
    // leading zero of 0950 below does not make it octal.
    EXPECT_EQ(Command("SET_DSC 1 1 $F0 +900")[1], "DescTimer 1 1 0 90000 240 14400");
    EXPECT_EQ(Command("SET_DSC 0 1  0x3C  0950")[1], "DescTimer 0 1 0 95000 60 3600");
}

// Timers started before the flight (as the team does at launch) count down in device time,
// and the capacitor is only charged at their end if the pump ran: the case a ground station
// must warn of before the cutter fires into an empty capacitor.
class TimerEndTest : public SimDeviceTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(TimerEndTest, ATimerRunningFromSwitchOnEndsInDeviceTime)
{
    const bool charging = GetParam();
    TSimConfig config = WithSeed(5);
    // The timers run from switch-on with no START_TIMER: 2 minutes end at 120 s, 3 minutes at 180
    // s.
    config.timers = {.ascentMinutes = 2, .descentMinutes = 3, .running = true};
    config.supply.charging = charging;
    // Replaces the fixture's device before the first RunTo, so the cutter has seen no line of the
    // old one.
    device = TSimDevice(config);

    RunTo(90.8); // the last timer lines at 90.75 s
    EXPECT_TRUE(cutter.AscentTimer().active);
    EXPECT_EQ(cutter.AscentTimer().countdown, 120 - 90);
    EXPECT_EQ(cutter.DescentTimer().countdown, 180 - 90);

    std::vector<std::string> lines = RunTo(119.9);
    EXPECT_EQ(CountPrefix(lines, "FireAscent"), 0u);
    lines = RunTo(120.1);
    ASSERT_EQ(CountPrefix(lines, "FireAscent timer"), 1u);
    EXPECT_FALSE(cutter.AscentTimer().active);
    EXPECT_TRUE(cutter.DescentTimer().active);
    // The capacitor as the last ADC line before the end showed it, against UC max.
    const double level = CapacitorAtCutter() / static_cast<double>(cutter.UCcutoff());
    if (charging)
        EXPECT_GT(level, 0.9);
    else
        EXPECT_LT(level, 0.01);
}

// The second argument names the two cases by their meaning instead of by index.
INSTANTIATE_TEST_SUITE_P(Capacitor, TimerEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& c) {
                             return c.param ? "Charged" : "Uncharged";
                         });

TEST_F(SimDeviceTest, AFallingBatteryCrossesAThresholdWhenWorkedOut)
{
    TSimConfig config = WithSeed(9);
    config.supply = {.batteryVolts = 7.4, .batteryDrain = 1.2};
    config.rates = {.adc = 1.0, .baro = 0.0, .timer = 0.0, .ucmax = 1.0};
    device = TSimDevice(config);
    // 7.4 V falling 1.2 V an hour reach 7.0 V after 1200 s. A reading is off by at most two
    // of the converter's 2.45 mV steps (noise and rounding), the drain of 15 s.
    double below = 0.0;
    for (double t = 1.0; t < 1500.0 && below == 0.0; t += 1.0) {
        RunTo(t);
        // Uses the decoded reading, noise included, and stops at the first one under the
        // threshold.
        if (cutter.UBatterie().getSpannung() < 7.0L)
            below = t;
    }
    // Two steps are 4.9 mV; at 1.2 V an hour, a third of a millivolt a second, that is 14.7 s.
    EXPECT_NEAR(below, 1200.0, 15.0);
}

// The long rehearsal profile from the command line, run through in device time: the
// phases come at their worked times and a --battery-end is reached at the landing.
TEST(SimProfile, LongFlightClimbsFloatsBurstsAndLandsWithinItsSixHours)
{
    const TSimOptions options =
        ParseSimOptions({"--link", "x", "--profile", "long", "--battery-end", "6.2"});
    EXPECT_EQ(options.profileEnd, 6.0 * 3600.0);
    TSimConfig config = options.device;
    // No telemetry is needed, since phases and battery are read from the device; with it the
    // vector would grow through 21600 steps.
    config.rates = {.adc = 0.0, .baro = 0.0, .timer = 0.0, .ucmax = 0.0};
    TSimDevice device(config);

    std::vector<std::pair<TFlightPhase, double>> phases;
    std::vector<std::string> lines;
    double landingBattery = 0.0;
    for (double t = 1.0; t <= options.profileEnd; t += 1.0) {
        device.AdvanceTo(t, lines);
        const TFlightPhase phase = device.Flight().Phase();
        // Notes the first second at which a phase is seen, so the times are good to one step, the
        // tolerance used below. The first entry is the ascent.
        if (phases.empty() || phases.back().first != phase) {
            phases.emplace_back(phase, t);
            // Taken in the second of landing, because the battery goes on draining until the
            // profile ends.
            if (phase == TFlightPhase::Landed)
                landingBattery = device.BatteryVolts();
        }
    }
    // 28000 m at 5 m/s; 3 h 30 min afloat; 44.9 min under the parachute from 28 km.
    ASSERT_EQ(phases.size(), 4u);
    EXPECT_EQ(phases[1].first, TFlightPhase::Float);
    EXPECT_NEAR(phases[1].second, 5600.0, 1.0);
    EXPECT_EQ(phases[2].first, TFlightPhase::Descent);
    EXPECT_NEAR(phases[2].second, 5600.0 + 12600.0, 1.0);
    EXPECT_EQ(phases[3].first, TFlightPhase::Landed);
    // 44.87 minutes are 2692 s, which puts the landing near 20892 s.
    EXPECT_NEAR(phases[3].second, 18200.0 + 44.87 * 60.0, 5.0);
    EXPECT_NEAR(landingBattery, 6.2, 0.002);
    EXPECT_LT(device.BatteryVolts(), landingBattery);
}

class SetPressureTest : public SimDeviceTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(SetPressureTest, SetsTheDescentThresholdInHundredthsOfAHectopascal)
{
    const std::vector<std::string> answer = Command(std::string("SETPRESSURE ") + GetParam());
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0], "SETPRESSURE 950 OK");
    EXPECT_EQ(answer[1], "DescTimer 1 1 0 95000 240 14400");
    EXPECT_EQ(cutter.DescentTimer().pressure, 95000);
    // The command sets the descent threshold alone.
    EXPECT_EQ(device.Settings().ascent.pressure, 0);
}

// All of these mean 950: hexadecimal 3B6 is 3 * 256 + 11 * 16 + 6.
INSTANTIATE_TEST_SUITE_P(TypedTexts, SetPressureTest,
                         ::testing::Values("950", " 950", "   950", "+950", "$3B6", "x3b6", "0X3B6",
                                           "0950"));

TEST_F(SimDeviceTest, SaveTimerAnswersLinesTheProgramDoesNotTakeAsTimerState)
{
    // Fills the cutter with decoded values first, so that a change would stand out.
    RunTo(2.0);
    const TCutterState before(cutter);
    int timerEvents = 0;
    // The callback holds a reference to a local while the cutter outlives this function, so no
    // line may be fed after the test body ends.
    cutter.setOnnewTimerEvent([&](const std::string&, TTimerRec) { ++timerEvents; });
    const std::vector<std::string> answer = Command("SAVE_TIMER");
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_TRUE(StartsWith(answer[0], "AscTimer "));
    EXPECT_TRUE(StartsWith(answer[1], "DescTimer "));
    for (const std::string& line : answer)
        EXPECT_NE(line.find("EE"), std::string::npos) << line;
    EXPECT_EQ(timerEvents, 0);
    EXPECT_EQ(TCutterState(cutter), before);
}

class BadCommandTest : public SimDeviceTest, public ::testing::WithParamInterface<std::string>
{};

TEST_P(BadCommandTest, GetsOneErrorLineAndChangesNothing)
{
    // With the pump on and some charge stored, a bad text that was carried out as FIREascent or
    // DISCHARGE would show in the capacitor.
    Command("LOADBATon");
    RunTo(10.0);
    const TSimSettings settings = device.Settings();
    const double capacitor = device.CapacitorVolts();
    TCutter fresh;
    int events = 0;
    fresh.setOnnewTimerEvent([&](const std::string&, TTimerRec) { ++events; });

    // Goes to the device directly; the answer is fed below to a cutter that has seen nothing else.
    const std::vector<std::string> answer = device.Command(GetParam());
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(StartsWith(answer[0], "ERR ")) << answer[0];
    // The error may not pass on control characters from a command such as the escape sequence in
    // the list; only 32 to 126 are allowed.
    for (const char c : answer[0])
        EXPECT_TRUE(c >= 32 && c < 127) << "control character in " << answer[0];
    EXPECT_EQ(device.Settings(), settings);
    // Exact equality holds because no device time passes between the two readings.
    EXPECT_EQ(device.CapacitorVolts(), capacitor);

    // Whatever the command held, its error line decodes as nothing.
    fresh.readComData(answer[0]);
    EXPECT_EQ(TCutterState(fresh), TCutterState(TCutter()));
    EXPECT_EQ(events, 0);
}

// The explicit length of 10 keeps the zero byte; as a plain literal the text would end before it
// and be the valid DISCHARGE. 65536 is one more than 16 bits hold, 2147483648 one more than a
// signed 32-bit number. The telemetry keywords check that a line of the device's own kind, sent
// back to it, is refused too.
INSTANTIATE_TEST_SUITE_P(
    Commands, BadCommandTest,
    ::testing::Values("", "fireascent", "FIREascent ", " FIREascent", "FIREascentX", "LOADBAT",
                      "LOADBATon\n", std::string("DISCHARGE\0", 10), "START_TIMER 1", "SETPRESSURE",
                      "SETPRESSURE ", "SETPRESSURE abc", "SETPRESSURE 950 ", "SETPRESSURE -5",
                      "SETPRESSURE 1101", "SETPRESSURE 2147483648", "SETPRESSURE 9,5", "ULP",
                      "ULP 96", "ULP -1", "ULP 6.0", "ULP  ", "SET_ASC", "SET_ASC 1 0 180",
                      "SET_ASC 2 0 180 0", "SET_ASC 1 0 180 0 0", "SET_ASC 1 0 65536 0",
                      "SET_ASC 1 0 -1 0", "SET_DSC 1 1 240 x", "SET_DSC 1 1 240 1101",
                      "SET_DSC 01 1 240 900", "SET_DSC true 1 240 900", "\x1b[A", "AscTimer 1 0 1",
                      "ADC 1 2", "BARO,1,2", "DescTimer 1 1 1 5 6 7", "UCMAX 99", "ERR x"));

} // namespace
} // namespace nolvar::sim
