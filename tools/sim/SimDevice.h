#pragma once

// The simulated cutter, without any input or output of its own.
//
// TSimDevice is the device: a balloon flight (Flight.h), the supply voltages, the charging
// pump and the firing capacitor, the two cut-down timers and the telemetry schedule. It
// turns device time into status lines (AdvanceTo) and commands into answer lines
// (Command). TCommandReader (CommandReader.h) cuts the bytes the program sends into
// commands; TLineEncoder (LineEncoder.h) turns lines into bytes, with the optional wire
// faults; TOutputQueue (OutputQueue.h) holds bytes that the pseudo-terminal has not taken
// yet. main.cpp owns the pseudo-terminal and the poll loop and only moves bytes between
// these pieces. Lines here never carry their line end.

#include "Flight.h"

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

struct TSimConfig
{
    TFlightParams flight;
    TTelemetryRates rates;
    double batteryVolts = 7.4; // at switch-on
    std::uint32_t seed = 1;    // measurement noise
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
    static constexpr double kMaxStep = 0.25;
    // The voltage range of the converter: raw counts 180 to 4095.
    static constexpr double kVoltsPerCount = 10.024 / 4096.0;
    static constexpr int kZeroCount = 180;
    static constexpr int kMaxUlp = 95;
    static constexpr std::int32_t kMinPressureHpa = 1;
    static constexpr std::int32_t kMaxPressureHpa = 1100;

    explicit TSimDevice(const TSimConfig& config = {});

    // Runs the device up to device time t (seconds since switch-on) and appends every line
    // that falls due on the way, in time order: the telemetry lines at their rates, and
    // the firing messages of the timers when they fire. A t at or before the current time
    // does nothing.
    void AdvanceTo(double t, std::vector<std::string>& lines);

    // Carries out one command (its text without the carriage return) at the current
    // device time and returns the answer lines. An unknown or malformed command changes
    // nothing and gets one line "ERR ...": its text is escaped so that the line is one
    // field after "ERR ...:" and never decodes as a status line.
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
    double BatteryVolts() const noexcept { return FBattery; }
    double CapacitorVolts() const noexcept { return FCapacitor; }
    // The charging pump's output: the charging voltage while charging, else 0.
    double PumpVolts() const noexcept;

private:
    struct TTimerState
    {
        TSimTimer report;
        double runTime = 0.0; // seconds since the timer started
        bool armed = false;   // descent check: pressure seen below the threshold
        bool isAscent = false;
    };

    void Step(double dt, std::vector<std::string>& lines);
    void StepTimer(TTimerState& timer, double dt, std::vector<std::string>& lines);
    void Fire(bool ascent);
    static std::string TimerLine(std::string_view keyword, const TSimTimer& timer);
    std::uint16_t Counts(double volts);
    double Noise(double amplitude);
    static void StartTimer(TTimerState& timer);
    static void ResetTimer(TTimerState& timer);
    bool SetTimer(TTimerState& timer, std::string_view args);

    TSimConfig FConfig;
    TFlight FFlight;
    std::mt19937 FRandom;
    double FTime = 0.0;
    double FBattery = 7.4;
    double FCapacitor = 0.0;
    bool FCharging = false;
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
