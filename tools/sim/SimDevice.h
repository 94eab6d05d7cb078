// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulated cutter, without any input or output of its own.
//
// TSimDevice is the device: a balloon flight (Flight.h), the supply voltages, the charging
// pump and the firing capacitor (Supply.h), the two cut-down timers and the telemetry
// schedule. It turns device time into status lines (AdvanceTo) and commands into answer
// lines (Command). TCommandReader (CommandReader.h) cuts the bytes the program sends into
// commands; TLineEncoder (LineEncoder.h) turns lines into bytes, with the optional wire
// faults; TOutputQueue (OutputQueue.h) holds bytes that the pseudo-terminal has not taken
// yet. TSimulator (Simulator.h, in the program) owns the pseudo-terminal and the poll loop
// and only moves bytes between these pieces, with the unplugs and silent spells of
// TSpellSchedule (SpellSchedule.h) and the record of TSentLog (SentLog.h). Lines here
// never carry their line end.

#include "Flight.h"
#include "Supply.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar::sim {

// Telemetry rates in lines per second of device time (0 switches a line kind off).
struct TTelemetryRates
{
    double adc = 1.0;
    double baro = 1.0;
    double timer = 1.0; // both timer lines, ascent first
    double ucmax = 1.0;
};

// The timers as the device holds them at switch-on.
struct TTimerStart
{
    std::int32_t ascentMinutes = 180;
    std::int32_t descentMinutes = 240;
    bool running = false; // both enabled timers run from switch-on, as after START_TIMER
};

struct TSimConfig
{
    TFlightParams flight;
    TTelemetryRates rates;
    TSupplyParams supply; // its chargingVolts aside: the device's own (ULP 60, 6.0 V) counts
    TTimerStart timers;
    std::uint32_t seed = 1; // measurement noise
};

// A line the device says and the device time at which it says it.
struct TDeviceLine
{
    double time = 0.0;
    std::string text;
};

// One device timer. The fields are what the timer lines report.
struct TSimTimer
{
    bool enable = false;
    bool checkPressure = false;
    bool active = false;
    std::int32_t pressure = 0;  // threshold, hundredths of a hPa
    std::int32_t counter = 0;   // run time, minutes (0 to 65535)
    std::int32_t countdown = 0; // remaining run time, seconds

    friend bool operator==(const TSimTimer&, const TSimTimer&) = default;
};

// What a command can change, for comparisons in tests.
struct TSimSettings
{
    TSimTimer ascent;
    TSimTimer descent;
    bool charging = false;
    int ulp = 0; // charging voltage, 100 mV
    TFlightPhase phase = TFlightPhase::Ascent;

    friend bool operator==(const TSimSettings&, const TSimSettings&) = default;
};

class TSimDevice
{
public:
    // The largest device-time step of the flight and the capacitor.
    static constexpr double kMaxStep = TFlight::kStep;
    // The converter: volts = (raw - 180) * 10.024 / 4096.
    static constexpr double kVoltsPerCount = 10.024 / 4096.0;
    static constexpr int kZeroCount = 180;
    // Accepted settings: a charging voltage up to the converter's full scale (in 100 mV),
    // pressure thresholds in hPa (0: none).
    static constexpr int kMaxUlp = 95;
    static constexpr std::int32_t kMaxPressureHpa = 1100;

    explicit TSimDevice(const TSimConfig& config = {});

    // Runs the device up to device time t (seconds since switch-on) and appends every line
    // that falls due on the way, in time order: the telemetry lines at their rates, and
    // the firing messages of the timers when they fire. A t at or before the current time
    // does nothing.
    void AdvanceTo(double t, std::vector<TDeviceLine>& lines);
    // The same without the times.
    void AdvanceTo(double t, std::vector<std::string>& lines);

    // Carries out one command (its text without the carriage return) at the current
    // device time and returns the answer lines:
    //   FIREascent / FIREdescent  "FireAscent OK" / "FireDescent OK"; the capacitor is
    //                             emptied, and the ascent cutter ends the ascent
    //   LOADBATon / LOADBAToff    "LOADBAT on" / "LOADBAT off": charging on or off
    //   DISCHARGE                 "DISCHARGE OK": charging off, capacitor emptied
    //   START_TIMER               "START_TIMER OK" and both timer lines; every enabled
    //                             timer runs from its full time
    //   RESETall                  "RESETall OK" and both timer lines; both timers stop
    //                             with their full time left
    //   SAVE_TIMER                "AscTimer EE saved", "DescTimer EE saved"
    //   SET_ASC e c t p           "SET_ASC OK" and the timer line; SET_DSC likewise. Flags
    //   SET_DSC e c t p           "0" or "1", t minutes, p hPa; the timer stops with its
    //                             full time left
    //   SETPRESSURE p             "SETPRESSURE <p> OK" and the DescTimer line: the
    //                             descent threshold, in hPa
    //   ULP v                     "ULP <v> OK" and the UCMAX line: the charging voltage
    //                             (and cut-off voltage), in 100 mV
    // Numbers are read in the program's integer format (leading blanks, sign, "$" and
    // "0x" hexadecimal); in SET_ASC and SET_DSC runs of blanks count as one, as the
    // program sends the operator's texts as typed. An unknown or malformed command
    // changes nothing and gets one line "ERR ...": its text is escaped so that the line
    // has at most four fields, field 1 no number, and never decodes as a status line.
    //
    // A running timer fires its cutter when its time is up or, with the pressure check,
    // when the pressure reaches the threshold: the ascent timer when the pressure falls to
    // it, the descent timer when the pressure rises back to it after having been below it
    // (so a timer started on the ground does not fire at once). A firing timer sends
    // "FireAscent timer" or "FireAscent pressure" (or the descent forms) and its timer
    // line.
    //
    // A running timer counts down in device time, one second of countdown per device
    // second whatever the speed of the simulation.
    std::vector<std::string> Command(std::string_view command);

    // The answer to a command that was longer than the reader accepts.
    static std::string TooLongAnswer();

    // The status lines with the current values.
    std::string AdcLine();
    std::string BaroLine();
    std::string AscTimerLine() const;
    std::string DescTimerLine() const;
    std::string UcmaxLine() const;

    // One status line after the other, cycling through the kinds, for bursts of lines.
    std::string NextStatusLine();

    double Time() const noexcept { return FTime; }
    std::uint32_t Seed() const noexcept { return FConfig.seed; }
    const TFlight& Flight() const noexcept { return FFlight; }
    TSimSettings Settings() const;
    const TSupply& Supply() const noexcept { return FSupply; }
    double BatteryVolts() const noexcept { return FSupply.BatteryVolts(); }
    double CapacitorVolts() const noexcept { return FSupply.CapacitorVolts(); }
    // The charging pump's output: the charging voltage while charging, else 0.
    double PumpVolts() const noexcept { return FSupply.PumpVolts(); }

private:
    struct TTimerState
    {
        TSimTimer report;
        double runTime = 0.0; // seconds since the timer started
        bool armed = false;   // descent check: pressure seen below the threshold
        bool isAscent = false;
    };

    void Step(double to, std::vector<TDeviceLine>& lines);
    void StepTimer(TTimerState& timer, double dt, std::vector<TDeviceLine>& lines);
    void Fire(bool ascent);
    static std::string TimerLine(std::string_view keyword, const TSimTimer& timer);
    std::uint16_t Counts(double volts);
    double Noise(double amplitude);
    static void StartTimer(TTimerState& timer);
    static void ResetTimer(TTimerState& timer);
    bool SetTimer(TTimerState& timer, std::string_view args);

    TSimConfig FConfig;
    TFlight FFlight;
    TSupply FSupply;
    std::mt19937 FRandom;
    double FTime = 0.0;
    int FUlp = 60;
    double FFilteredPressure = 0.0;
    double FLastBaroTime = 0.0;
    bool FHaveBaro = false;
    TTimerState FAscent;
    TTimerState FDescent;
    double FNextAdc = 0.0;
    double FNextBaro = 0.0;
    double FNextTimer = 0.0;
    double FNextUcmax = 0.0;
    unsigned FNextKind = 0;
};

} // namespace nolvar::sim
