// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimDevice.h"

#include "CommandReader.h"
#include "device/Protocol.h"
#include "device/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nolvar::sim {

namespace {

// Runs the simulated device on its own clock, FTime. AdvanceTo moves it in short steps that stop
// at each due telemetry line; Step carries the flight, the supply and both cutter timers along,
// and the lines are then built from that state. Command changes the same state at the present
// FTime and returns its answers directly, so the effect shows in later telemetry. Timers and fire
// commands meet in Fire. All noise is drawn from FRandom, so the order in which lines are built
// decides which values they get.
constexpr double kPressureFilterTime = 5.0; // s
// In minutes; the largest countdown SetTimer can lead to is 65535 * 60 = 3932100 seconds, which
// fits std::int32_t.
constexpr std::int32_t kMaxCounter = 65535;

// The next due time after `due` for a kind sent at `rate` lines per second; a schedule that
// has fallen behind does not try to catch up with a burst.
double NextDue(double due, double rate, double now)
{
    // Counting from `due` and not from `now` keeps the schedule from drifting. At 2 lines per
    // second and due at 10.0, the next is 10.5 if now is 10.0, but 11.5 if now is already 11.0.
    // The rate must be above 0; IsDue sees to that.
    const double next = due + 1.0 / rate;
    return next > now ? next : now + 1.0 / rate;
}

bool IsDue(double due, double rate, double now)
{
    // A rate of 0 switches the kind off. The small margin lets a line go out when rounding leaves
    // the clock a hair before its due time.
    return rate > 0.0 && due <= now + 1e-9;
}

std::string Join(std::string_view keyword, std::initializer_list<long> values)
{
    std::string line(keyword);
    for (const long value : values) {
        line += ' ';
        line += std::to_string(value);
    }
    return line;
}

bool ParseFlag(std::string_view field, bool& flag)
{
    if (field != "0" && field != "1")
        return false;
    flag = field == "1";
    return true;
}

// Both bounds are allowed, and `value` is left as it was when the text is refused.
bool ParseInRange(std::string_view text, std::int32_t low, std::int32_t high, std::int32_t& value)
{
    std::int32_t parsed = 0;
    if (!TryStrToInt(text, parsed) || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

std::string BadCommand(std::string_view command)
{
    return "ERR bad command: " + EscapeText(command, true);
}

} // namespace

TSimDevice::TSimDevice(const TSimConfig& config)
    : FConfig(config), FFlight(config.flight), FSupply(config.supply), FRandom(config.seed)
{
    // FUlp counts tenths of a volt: 125 means 12.5 V.
    FSupply.SetChargingVolts(FUlp / 10.0);
    FAscent.isAscent = true;
    FAscent.report = {.enable = true, .counter = config.timers.ascentMinutes};
    // Timer pressures are kept in hundredths of a hPa, so this threshold is 900 hPa.
    FDescent.report = {.enable = true,
                       .checkPressure = true,
                       .pressure = 900 * 100,
                       .counter = config.timers.descentMinutes};
    // Has to come after the reports are set, as the countdown is worked out from their counter.
    ResetTimer(FAscent);
    ResetTimer(FDescent);
    if (config.timers.running) {
        StartTimer(FAscent);
        StartTimer(FDescent);
    }
    // Spread the kinds over the first period instead of sending them in one burst.
    const TTelemetryRates& r = FConfig.rates;
    // At one line per second for each kind, the first ones are due at 0.25, 0.5, 0.75 and 1.0 s.
    FNextAdc = r.adc > 0 ? 0.25 / r.adc : 0.0;
    FNextBaro = r.baro > 0 ? 0.5 / r.baro : 0.0;
    FNextTimer = r.timer > 0 ? 0.75 / r.timer : 0.0;
    FNextUcmax = r.ucmax > 0 ? 1.0 / r.ucmax : 0.0;
}

TSimSettings TSimDevice::Settings() const
{
    return {FAscent.report, FDescent.report, FSupply.Charging(), FUlp, FFlight.Phase()};
}

double TSimDevice::Noise(double amplitude)
{
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    return dist(FRandom);
}

std::uint16_t TSimDevice::Counts(double volts)
{
    const double counts = kZeroCount + volts / kVoltsPerCount + Noise(1.5);
    // Clamped before the conversion, so noise around the zero point or a high voltage cannot wrap
    // round in 16 bits.
    return static_cast<std::uint16_t>(std::lround(std::clamp(counts, 0.0, 65535.0)));
}

// The same advance for callers that do not need the time of each line.
void TSimDevice::AdvanceTo(double t, std::vector<std::string>& lines)
{
    std::vector<TDeviceLine> timed;
    AdvanceTo(t, timed);
    for (TDeviceLine& line : timed)
        lines.push_back(std::move(line.text));
}

void TSimDevice::AdvanceTo(double t, std::vector<TDeviceLine>& lines)
{
    const TTelemetryRates& r = FConfig.rates;
    while (FTime < t) {
        double next = std::min(t, FTime + kMaxStep);
        for (const auto& [due, rate] :
             {std::pair{FNextAdc, r.adc}, std::pair{FNextBaro, r.baro},
              std::pair{FNextTimer, r.timer}, std::pair{FNextUcmax, r.ucmax}}) {
            // A step ends at the earliest due time, so a line carries the state of that moment.
            // Due times not after FTime are left out; otherwise `next` might not move forward and
            // the loop would not end.
            if (rate > 0.0 && due > FTime)
                next = std::min(next, due);
        }
        // The state moves first, so lines about a cutter that fires in this step come before the
        // telemetry of the same moment.
        Step(next, lines);
        if (IsDue(FNextAdc, r.adc, FTime)) {
            lines.push_back({FTime, AdcLine()});
            FNextAdc = NextDue(FNextAdc, r.adc, FTime);
        }
        if (IsDue(FNextBaro, r.baro, FTime)) {
            lines.push_back({FTime, BaroLine()});
            FNextBaro = NextDue(FNextBaro, r.baro, FTime);
        }
        if (IsDue(FNextTimer, r.timer, FTime)) {
            lines.push_back({FTime, AscTimerLine()});
            lines.push_back({FTime, DescTimerLine()});
            FNextTimer = NextDue(FNextTimer, r.timer, FTime);
        }
        if (IsDue(FNextUcmax, r.ucmax, FTime)) {
            lines.push_back({FTime, UcmaxLine()});
            FNextUcmax = NextDue(FNextUcmax, r.ucmax, FTime);
        }
    }
}

void TSimDevice::Step(double to, std::vector<TDeviceLine>& lines)
{
    const double dt = to - FTime;
    // Set before the timers run, because the lines they add are stamped with FTime. The flight
    // also moves before them, so they compare the pressure at the end of the step.
    FTime = to;
    if (dt <= 0.0)
        return;
    FFlight.Step(dt);
    FSupply.Step(dt);
    StepTimer(FAscent, dt, lines);
    StepTimer(FDescent, dt, lines);
}

void TSimDevice::StepTimer(TTimerState& timer, double dt, std::vector<TDeviceLine>& lines)
{
    TSimTimer& report = timer.report;
    if (!report.active)
        return;
    timer.runTime += dt;
    // Whole seconds run are taken off: with 2 minutes set and 30.5 s run, 120 - 30 = 90 remain. A
    // counter of 0 fires on the first step after the start.
    report.countdown =
        std::max(0, report.counter * 60 - static_cast<std::int32_t>(std::floor(timer.runTime)));

    const char* reason = nullptr;
    // A threshold of 0 switches the pressure check off, even with its flag set.
    if (report.checkPressure && report.pressure > 0) {
        // The ascent cutter fires once the balloon has climbed to the threshold; the descent
        // cutter once it has come back down through it, so a timer started on the ground
        // does not fire at once.
        const double threshold = report.pressure / 100.0;
        const double pressure = FFlight.Pressure();
        if (timer.isAscent) {
            if (pressure <= threshold)
                reason = "pressure";
        } else if (pressure < threshold) {
            // With a threshold of 900 hPa, a start at 1013 hPa does nothing; falling below 900
            // arms the cutter, and the first step back at 900 or above fires it.
            timer.armed = true;
        } else if (timer.armed) {
            reason = "pressure";
        }
    }
    // Pressure goes first: if both conditions are met in one step, the reason given is "pressure".
    if (reason == nullptr && report.countdown == 0)
        reason = "timer";
    if (reason == nullptr)
        return;

    // Cleared before the status line below is built, so that line shows the timer as stopped, and
    // the next step cannot fire it again. The countdown keeps the value it had.
    report.active = false;
    Fire(timer.isAscent);
    lines.push_back({FTime, std::string(timer.isAscent ? "FireAscent " : "FireDescent ") + reason});
    lines.push_back({FTime, timer.isAscent ? AscTimerLine() : DescTimerLine()});
}

// Both cutters use the supply, but only the ascent cutter ends the climb. The timers are not
// touched, so one that is running goes on after a fire command.
void TSimDevice::Fire(bool ascent)
{
    FSupply.Fire();
    if (ascent)
        FFlight.Cut();
}

void TSimDevice::StartTimer(TTimerState& timer)
{
    // A disabled timer keeps its state. START_TIMER answers OK all the same, and the timer lines
    // after it show which ones run.
    if (!timer.report.enable)
        return;
    timer.report.active = true;
    timer.report.countdown = timer.report.counter * 60;
    timer.runTime = 0.0;
    timer.armed = false;
}

// Unlike StartTimer this ignores the enable flag, so a disabled timer also shows its full
// countdown.
void TSimDevice::ResetTimer(TTimerState& timer)
{
    timer.report.active = false;
    timer.report.countdown = timer.report.counter * 60;
    timer.runTime = 0.0;
    timer.armed = false;
}

bool TSimDevice::SetTimer(TTimerState& timer, std::string_view args)
{
    // The fields after the keyword: enable, pressure check, minutes, hPa. Runs of blanks
    // count as one, since the program sends numbers as the operator typed them.
    std::vector<std::string_view> fields;
    for (const std::string_view field : SplitFields(args)) {
        if (!field.empty())
            fields.push_back(field);
    }
    // The fields are read into a copy, so a command with one bad field changes nothing. "1 0 120
    // 900" enables the timer without the pressure check and sets 120 minutes and 900 hPa, kept as
    // 90000.
    TSimTimer next = timer.report;
    std::int32_t hPa = 0;
    if (fields.size() != 4 || !ParseFlag(fields[0], next.enable) ||
        !ParseFlag(fields[1], next.checkPressure) ||
        !ParseInRange(fields[2], 0, kMaxCounter, next.counter) ||
        !ParseInRange(fields[3], 0, kMaxPressureHpa, hPa))
        return false;
    next.pressure = hPa * 100;
    timer.report = next;
    // New settings stop a running timer; it needs START_TIMER to run again.
    ResetTimer(timer);
    return true;
}

std::string TSimDevice::TooLongAnswer()
{
    return "ERR command too long";
}

// Commands without arguments must match whole and in the same case, so a trailing blank already
// makes "FIREascent " unknown. Each answer that follows a change of settings ends with status
// lines built after that change.
std::vector<std::string> TSimDevice::Command(std::string_view command)
{
    if (command.empty())
        return {"ERR empty command"};
    if (command == "FIREascent") {
        Fire(true);
        return {"FireAscent OK"};
    }
    if (command == "FIREdescent") {
        Fire(false);
        return {"FireDescent OK"};
    }
    if (command == "LOADBATon") {
        FSupply.SetCharging(true);
        return {"LOADBAT on"};
    }
    if (command == "LOADBAToff") {
        FSupply.SetCharging(false);
        return {"LOADBAT off"};
    }
    if (command == "DISCHARGE") {
        FSupply.Discharge();
        return {"DISCHARGE OK"};
    }
    if (command == "START_TIMER") {
        StartTimer(FAscent);
        StartTimer(FDescent);
        return {"START_TIMER OK", AscTimerLine(), DescTimerLine()};
    }
    if (command == "RESETall") {
        ResetTimer(FAscent);
        ResetTimer(FDescent);
        return {"RESETall OK", AscTimerLine(), DescTimerLine()};
    }
    if (command == "SAVE_TIMER")
        return {"AscTimer EE saved", "DescTimer EE saved"};

    const std::size_t blank = command.find(' ');
    // Without a blank, `blank` is npos and the keyword is the whole command; the branches below
    // then refuse it because the arguments are missing.
    const std::string_view keyword = command.substr(0, blank);
    const std::string_view args =
        blank == std::string_view::npos ? std::string_view() : command.substr(blank + 1);
    if (keyword == "SETPRESSURE") {
        std::int32_t hPa = 0;
        if (blank == std::string_view::npos || !ParseInRange(args, 0, kMaxPressureHpa, hPa))
            return {BadCommand(command)};
        // Only the descent threshold changes. The timer is not reset, so a running one keeps its
        // countdown and uses the new value from the next step.
        FDescent.report.pressure = hPa * 100;
        return {"SETPRESSURE " + std::to_string(hPa) + " OK", DescTimerLine()};
    }
    if (keyword == "ULP") {
        std::int32_t ulp = 0;
        if (blank == std::string_view::npos || !ParseInRange(args, 0, kMaxUlp, ulp))
            return {BadCommand(command)};
        FUlp = ulp;
        FSupply.SetChargingVolts(FUlp / 10.0);
        return {"ULP " + std::to_string(ulp) + " OK", UcmaxLine()};
    }
    if (keyword == "SET_ASC" || keyword == "SET_DSC") {
        const bool ascent = keyword == "SET_ASC";
        TTimerState& timer = ascent ? FAscent : FDescent;
        if (blank == std::string_view::npos || !SetTimer(timer, args))
            return {BadCommand(command)};
        return {std::string(keyword) + " OK", ascent ? AscTimerLine() : DescTimerLine()};
    }
    return {"ERR unknown command: " + EscapeText(command, true)};
}

std::string TSimDevice::AdcLine()
{
    // A braced list is evaluated from left to right, so the three noise values are drawn in a
    // fixed order and a seed gives the same line again.
    return Join("ADC", {Counts(FSupply.BatteryVolts()), Counts(FSupply.PumpVolts()),
                        Counts(FSupply.CapacitorVolts())});
}

std::string TSimDevice::BaroLine()
{
    const double pressure = FFlight.Pressure() + Noise(0.03);
    const double temperature = FFlight.Temperature() + Noise(0.05);
    if (!FHaveBaro) {
        // The first reading starts the filter, which would otherwise have to climb from its
        // initial value.
        FFilteredPressure = pressure;
        FHaveBaro = true;
    } else {
        const double dt = FTime - FLastBaroTime;
        // A low-pass filter that uses the real time between readings, so the smoothing does not
        // depend on the line rate: after 1 s it takes over about 18 % of the difference, after 5 s
        // about 63 %. Two readings at the same moment leave it unchanged.
        FFilteredPressure +=
            (pressure - FFilteredPressure) * (1.0 - std::exp(-dt / kPressureFilterTime));
    }
    FLastBaroTime = FTime;
    // Sent as whole hundredths: 1013.25 hPa becomes 101325.
    return Join("BARO", {std::lround(pressure * 100.0), std::lround(temperature * 100.0),
                         std::lround(FFilteredPressure * 100.0)});
}

std::string TSimDevice::TimerLine(std::string_view keyword, const TSimTimer& timer)
{
    // The order is fixed by the line format: three flags, the pressure in hundredths of a hPa, the
    // counter in minutes and the countdown in seconds.
    return Join(keyword, {timer.enable ? 1 : 0, timer.checkPressure ? 1 : 0, timer.active ? 1 : 0,
                          timer.pressure, timer.counter, timer.countdown});
}

std::string TSimDevice::AscTimerLine() const
{
    return TimerLine("AscTimer", FAscent.report);
}

std::string TSimDevice::DescTimerLine() const
{
    return TimerLine("DescTimer", FDescent.report);
}

std::string TSimDevice::UcmaxLine() const
{
    return Join("UCMAX", {FUlp});
}

// Goes through the five status lines in turn, apart from the schedule in AdvanceTo. It does not
// move the clock, but ADC and BARO lines draw noise and so shift the random values of later lines.
std::string TSimDevice::NextStatusLine()
{
    const unsigned kind = FNextKind;
    FNextKind = (FNextKind + 1) % 5;
    switch (kind) {
    case 0:
        return AdcLine();
    case 1:
        return BaroLine();
    case 2:
        return AscTimerLine();
    case 3:
        return DescTimerLine();
    default:
        return UcmaxLine();
    }
}

} // namespace nolvar::sim
