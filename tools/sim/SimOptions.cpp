// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimOptions.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace nolvar::sim {

namespace {

// Turns the command-line arguments into one TSimOptions, or throws EUsage with a message that
// names the offending option or text. ParseSimOptions works in passes: it pairs names with values,
// applies the profiles, applies the other options in the order given, then settles what depends on
// several options at once. Two tables drive this, one of setters that take a value and one of
// plain switches, both writing straight into the result. The helpers before it convert and
// range-check single values, so a number that reaches the result is already finite and within its
// bounds. SimUsage holds the help text, which states the same defaults and rules in prose.
double ToDouble(std::string_view name, std::string_view text, double low, double high)
{
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < low || value > high)
        throw EUsage(std::string(name) + ": not a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ": \"" + std::string(text) + "\"");
    return value;
}

// Takes plain decimal digits and nothing else: from_chars skips no blanks and, for an unsigned
// type, accepts no sign, so "-1" fails instead of wrapping round to a huge number. Comparing the
// end pointer refuses trailing text such as "12x". Callers that cast the result to a narrower type
// rely on `high` to keep the cast lossless.
std::uint64_t ToUnsigned(std::string_view name, std::string_view text, std::uint64_t high)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > high)
        throw EUsage(std::string(name) + ": not a whole number from 0 to " + std::to_string(high) +
                     ": \"" + std::string(text) + "\"");
    return value;
}

// The match is exact and case-sensitive; other text, the empty string included, ends in the
// exception.
TLineEnd ToLineEnd(std::string_view text)
{
    if (text == "cr")
        return TLineEnd::Cr;
    if (text == "lf")
        return TLineEnd::Lf;
    if (text == "crlf")
        return TLineEnd::CrLf;
    throw EUsage("--line-end: cr, lf or crlf, not \"" + std::string(text) + "\"");
}

constexpr double kMaxSeconds = 1e9;
constexpr double kMaxRate = 1000.0;
// 16777216. It bounds both --overlong, which counts bytes, and --flood, which counts lines.
constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;
// Since a given altitude is at least this, a float altitude of exactly 0 can stand for "none" in
// the --float-for check of ParseSimOptions.
constexpr double kLowestAltitude = 100.0;
constexpr double kHighestAltitude = 32000.0; // the top of the simulated atmosphere
constexpr std::uint64_t kMaxMinutes = 65535; // a timer's run time on the device
constexpr double kSecondsPerHour = 3600.0;
// Small enough that the casts to unsigned for --unplug-times and --silent-times lose nothing.
constexpr std::uint64_t kMaxTimes = 1000000; // spells of a link fault

// The long rehearsal: a climb of 93 min to 28 km, a float of 3 h 30 min, a burst, a
// descent of 45 min and 12 min on the ground: six hours, 12 minutes at --speed 30.
void ApplyProfile(std::string_view name, TSimOptions& o)
{
    if (name == "short") {
        // Replaces the whole flight, not just the fields in which the profiles differ, so flight
        // options applied earlier would be lost. That is why ParseSimOptions runs the profiles
        // first. The assignment is made in place, so references to o.device.flight stay valid.
        o.device.flight = {};
        // 0 means the profile sets no end to the run.
        o.profileEnd = 0.0;
    } else if (name == "long") {
        // Fields not named here take their defaults from TFlightParams. The float lasts 3.5 * 3600
        // = 12600 device seconds.
        o.device.flight = {.floatAltitude = 28000.0, .floatTime = 3.5 * kSecondsPerHour};
        // 21600 device seconds, which leaves some time on the ground after the landing at about 5
        // h 48 min.
        o.profileEnd = 6.0 * kSecondsPerHour;
    } else {
        throw EUsage("--profile: short or long, not \"" + std::string(name) + "\"");
    }
    o.profile = name;
}

// The drain that takes the battery from its start to `end` volts at the landing.
double DrainToReach(double end, std::string_view text, const TSimConfig& device)
{
    // Already the value of --battery if that was given, because this runs after all the setters.
    const double start = device.supply.batteryVolts;
    // An end equal to the start is accepted and gives a drain of 0.
    if (end > start)
        throw EUsage("--battery-end: a battery does not charge itself in flight: " +
                     std::string(text) + " V is above its start");
    // The landing time comes from a temporary flight built with the final parameters, so a changed
    // climb rate, burst altitude or float time changes the drain as well.
    const double landing = TFlight(device.flight).TimeToLand();
    // Dividing by an infinite time would quietly give a drain of 0 and the battery would never
    // reach the requested voltage, so this case is refused.
    if (std::isinf(landing))
        throw EUsage("--battery-end: the flight floats until it is cut and never lands by "
                     "itself; give --float-for or --battery-drain");
    // Volts per device hour. From 7.4 V to 6.0 V with a landing after 20880 s, which is 5.8 h, the
    // drain is 1.4 / 5.8, about 0.24 V/h. The test on `landing` avoids a division by zero.
    return landing > 0.0 ? (start - end) / (landing / kSecondsPerHour) : 0.0;
}

} // namespace

TSimOptions ParseSimOptions(const std::vector<std::string>& args)
{
    TSimOptions o;
    // An alias into `o`, as is `supply` below. The setters and the checks at the end see the same
    // object that ApplyProfile overwrites.
    TFlightParams& flight = o.device.flight;
    TSupplyParams& supply = o.device.supply;
    // The two battery options are held back instead of being stored at once: they exclude each
    // other, and the end voltage can be turned into a drain only when the flight and the starting
    // voltage are final. The optional also tells a given 0 from an option left out.
    std::optional<double> batteryDrain;
    std::optional<double> batteryEnd;
    std::string batteryEndText;
    // Needed because --duration 0 is a valid request that the value alone would not tell from the
    // option being absent.
    bool durationGiven = false;
    using TSetter = std::function<void(std::string_view name, std::string_view value)>;
    // The setters capture the locals of this function by reference, so the table must not outlive
    // the call. Each one gets the option name for use in error messages. An option added here is
    // picked up by the parsing loops without further changes.
    const std::map<std::string_view, TSetter> withValue = {
        {"--link", [&](auto, auto v) { o.link = v; }},
        {"--speed", [&](auto n, auto v) { o.speed = ToDouble(n, v, 0.001, 100000.0); }},
        {"--profile", [&](auto, auto v) { ApplyProfile(v, o); }},
        {"--adc-hz", [&](auto n, auto v) { o.device.rates.adc = ToDouble(n, v, 0, kMaxRate); }},
        {"--baro-hz", [&](auto n, auto v) { o.device.rates.baro = ToDouble(n, v, 0, kMaxRate); }},
        {"--timer-hz", [&](auto n, auto v) { o.device.rates.timer = ToDouble(n, v, 0, kMaxRate); }},
        {"--ucmax-hz", [&](auto n, auto v) { o.device.rates.ucmax = ToDouble(n, v, 0, kMaxRate); }},
        {"--ascent-rate", [&](auto n, auto v) { flight.ascentRate = ToDouble(n, v, 0.1, 100.0); }},
        {"--burst-alt",
         [&](auto n, auto v) {
             flight.burstAltitude = ToDouble(n, v, kLowestAltitude, kHighestAltitude);
         }},
        {"--float-alt",
         [&](auto n, auto v) {
             flight.floatAltitude = ToDouble(n, v, kLowestAltitude, kHighestAltitude);
         }},
        {"--float-for", [&](auto n, auto v) { flight.floatTime = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--descent-rate",
         [&](auto n, auto v) { flight.descentRateSeaLevel = ToDouble(n, v, 0.5, 50.0); }},
        {"--battery",
         [&](auto n, auto v) {
             supply.batteryVolts = ToDouble(n, v, TSupply::kBatteryEmpty, TSupply::kBatteryFull);
         }},
        {"--battery-drain", [&](auto n, auto v) { batteryDrain = ToDouble(n, v, 0, 100.0); }},
        {"--battery-end",
         [&](auto n, auto v) {
             batteryEnd = ToDouble(n, v, TSupply::kBatteryEmpty, TSupply::kBatteryFull);
             // Kept as typed, so that the error message of DrainToReach repeats the operator's own
             // text.
             batteryEndText = v;
         }},
        {"--ascent-timer",
         [&](auto n, auto v) {
             // The cast cannot overflow, as ToUnsigned has already limited the value to 65535.
             o.device.timers.ascentMinutes =
                 static_cast<std::int32_t>(ToUnsigned(n, v, kMaxMinutes));
         }},
        {"--descent-timer",
         [&](auto n, auto v) {
             o.device.timers.descentMinutes =
                 static_cast<std::int32_t>(ToUnsigned(n, v, kMaxMinutes));
         }},
        {"--seed",
         [&](auto n, auto v) {
             o.seed = static_cast<std::uint32_t>(
                 ToUnsigned(n, v, std::numeric_limits<std::uint32_t>::max()));
         }},
        {"--duration",
         [&](auto n, auto v) {
             o.duration = ToDouble(n, v, 0, kMaxSeconds);
             durationGiven = true;
         }},
        {"--line-end", [&](auto, auto v) { o.faults.lineEnd = ToLineEnd(v); }},
        {"--overlong", [&](auto n, auto v) { o.overlong = ToUnsigned(n, v, kMaxBytes); }},
        {"--flood", [&](auto n, auto v) { o.flood = ToUnsigned(n, v, kMaxBytes); }},
        {"--unplug-after", [&](auto n, auto v) { o.unplugAfter = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--unplug-for", [&](auto n, auto v) { o.unplugFor = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--unplug-every", [&](auto n, auto v) { o.unplugEvery = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--unplug-times",
         [&](auto n, auto v) {
             o.unplugTimes = static_cast<unsigned>(ToUnsigned(n, v, kMaxTimes));
         }},
        {"--silent-after", [&](auto n, auto v) { o.silentAfter = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--silent-for", [&](auto n, auto v) { o.silentFor = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--silent-every", [&](auto n, auto v) { o.silentEvery = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--silent-times",
         [&](auto n, auto v) {
             o.silentTimes = static_cast<unsigned>(ToUnsigned(n, v, kMaxTimes));
         }},
        {"--sent-log",
         [&](auto n, auto v) {
             // "--sent-log=" arrives here with a value that is present but empty. The numeric
             // options refuse an empty text in their conversion; a file name needs its own test.
             if (v.empty())
                 throw EUsage(std::string(n) + " needs a file name");
             o.sentLog = v;
         }},
    };
    // The map is const but the switches it points to are not. A switch can only be turned on:
    // there is no form that turns it off again.
    const std::map<std::string_view, bool*> flags = {
        {"--quiet", &o.quiet},
        {"--garbage", &o.faults.garbage},
        {"--bad-fields", &o.faults.badFields},
        {"--timers-running", &o.device.timers.running},
        {"--charging", &supply.charging},
        {"--help", &o.help},
    };

    // Every option is checked before any takes effect, so that a profile given after the
    // options that change it is still their base.
    std::vector<std::pair<std::string_view, std::optional<std::string_view>>> given;
    // This pass checks the names and whether a value is present; the values themselves are checked
    // when the setters run. The views collected here point into `args`, which outlives them.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits "--speed=30" at the first equals sign, so a value may contain more of them:
        // "--link=a=b" gives the path "a=b". Without an equals sign the value stays unset and is
        // taken from the next argument if the option needs one.
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (flags.contains(name)) {
            // Tests whether there is a value, not what it says, so "--quiet=" is refused like
            // "--quiet=1".
            if (value)
                throw EUsage(std::string(name) + " takes no value");
        } else if (!withValue.contains(name)) {
            // Stray words without leading dashes end up here too, as there are no positional
            // arguments.
            throw EUsage("unknown option \"" + std::string(arg) + "\"");
        } else if (!value) {
            if (i + 1 == args.size())
                throw EUsage(std::string(name) + " needs a value");
            // The next argument is taken whatever it looks like: "--link --quiet" makes "--quiet"
            // the path. Advancing `i` keeps it from being read as an option as well.
            value = args[++i];
        }
        // Repeated options are all kept in order, so the last one given wins.
        given.emplace_back(name, value);
    }
    // With several profiles the last one holds, since each overwrites the flight and the profile
    // end set by the one before.
    for (const auto& [name, value] : given) {
        if (name == "--profile")
            withValue.at(name)(name, *value);
    }
    for (const auto& [name, value] : given) {
        // Applying a profile again here would wipe out the flight options already set in this
        // pass.
        if (name == "--profile")
            continue;
        if (const auto flag = flags.find(name); flag != flags.end())
            *flag->second = true;
        else
            withValue.at(name)(name, *value);
    }

    // Comes before the checks below so that --help works without --link. Unknown options and bad
    // values have already thrown by now, even with --help.
    if (o.help)
        return o;
    if (o.link.empty())
        throw EUsage("--link PATH is required");
    // A period without a first time starts after one full period: "--unplug-every 60" alone
    // unplugs first at 60 s. An explicit "--unplug-after 0" counts as not given here.
    if (o.unplugEvery > 0.0 && o.unplugAfter == 0.0)
        o.unplugAfter = o.unplugEvery;
    // The same rule for the silent spells.
    if (o.silentEvery > 0.0 && o.silentAfter == 0.0)
        o.silentAfter = o.silentEvery;
    // An explicit duration replaces the end of the profile, even a duration of 0, so the long
    // profile can then run on past its six hours.
    if (durationGiven)
        o.profileEnd = 0.0;
    if (batteryDrain && batteryEnd)
        throw EUsage("--battery-drain and --battery-end: give one of them");
    // Left alone when neither battery option was given, which keeps the default drain.
    if (batteryDrain)
        supply.batteryDrain = *batteryDrain;
    // Has to follow the setter pass, because it reads the final flight and starting voltage from
    // o.device.
    if (batteryEnd)
        supply.batteryDrain = DrainToReach(*batteryEnd, batteryEndText, o.device);
    // An infinite float time means floating until cut; a finite one, 0 included, needs an altitude
    // to float at. The long profile supplies one, so --float-for can be used with it alone.
    if (!std::isinf(flight.floatTime) && flight.floatAltitude == 0.0)
        throw EUsage("--float-for: the flight has no float altitude (--float-alt)");
    return o;
}

// The defaults, limits and timings in this text are typed in, not derived from the constants
// above, so a change to an option or its range must be repeated here by hand. The raw string keeps
// its line breaks and indentation exactly as they are printed.
std::string SimUsage()
{
    return R"(Usage: nolvar-sim --link PATH [options]

Plays the cutter device on a new pseudo-terminal and links PATH to it (a symbolic link;
an existing link is replaced, any other file is left alone and the simulator stops).
Prints PATH on standard output, logs every command received on standard error, and
runs until SIGINT or SIGTERM (or --duration, or the end of a profile), then removes the
link. Device seconds are the simulated device's; at --speed N, N of them pass each real
second. Altitudes are those of the standard atmosphere (geopotential metres).

Flight and telemetry:
  --speed N          device seconds per real second (default 1)
  --profile NAME     the whole flight at once, its parts changed by the options below.
                     "short" (the default): climb to 30000 m, burst, parachute descent,
                     landing after 2 h 26 min; runs until stopped. "long": climb to
                     28000 m (93 min), float 3 h 30 min, burst, descent (45 min), landing
                     at 5 h 48 min; the run ends after 6 h of device time (12 minutes at
                     --speed 30) unless --duration is given
  --adc-hz R         ADC lines per device second (default 1; 0 = none)
  --baro-hz R        BARO lines per device second (default 1)
  --timer-hz R       AscTimer + DescTimer lines per device second (default 1)
  --ucmax-hz R       UCMAX lines per device second (default 1)
  --ascent-rate M/S  climb rate (default 5)
  --burst-alt M      altitude where the balloon bursts unless cut (default 30000); below
                     the float altitude it bursts early, on the way up
  --float-alt M      altitude where the balloon stops climbing and floats (default: none)
  --float-for S      device seconds it floats, then bursts (default: until cut)
  --descent-rate M/S sea-level speed under the parachute (default 5); faster where the
                     air is thin, as 1 / sqrt(density): about 41 m/s at 30000 m
  --seed N           seed of every random choice (default: from the clock)
  --duration S       stop after S real seconds (0: until a signal)
  --quiet            no status notes on standard error (commands are still logged)

Power and timers, as at switch-on:
  --battery V        battery voltage (default 7.4, from 5 to 9.5)
  --battery-drain V/H  volts the battery loses per device hour (default 0.05), 0.25 more
                     while charging; it stops falling at 5 V
  --battery-end V    instead of a drain: the voltage the battery falls to by the landing
  --charging         the charging pump runs, as after LOADBATon; the capacitor reaches
                     90% of the charging voltage 14 device seconds after the pump starts
                     and, without the pump, leaks below 90% again in about 2 minutes
  --ascent-timer MIN   the ascent timer's run time (default 180)
  --descent-timer MIN  the descent timer's run time (default 240)
  --timers-running   both enabled timers run, as after START_TIMER; they count down
                     in device seconds

Faults:
  --garbage          random bytes between lines now and then
  --line-end E       cr, lf or crlf (default crlf)
  --overlong N       N bytes of unterminated text every 5 device seconds
  --bad-fields       now and then a number field that does not convert
  --flood N          N status lines as fast as the reader takes them, when it first opens
  --unplug-after S   close the pseudo-terminal and remove the link after S real seconds
  --unplug-for S     come back on a new pseudo-terminal after S seconds (default 5)
  --unplug-every S   unplug again S seconds after each return
  --unplug-times N   unplug N times in all with --unplug-every (default: no limit)
  --silent-after S   after S real seconds the link falls silent: the pseudo-terminal stays
                     open, the device runs on, but nothing is sent and commands are lost
  --silent-for S     lines come again after S seconds (default 20)
  --silent-every S   fall silent again S seconds after each silent spell
  --silent-times N   fall silent N times in all with --silent-every (default: no limit)

Record:
  --sent-log FILE    a record of the run for a check from outside, replaced if it exists:
                     JSON Lines, each object with "event", "time" (UTC, ISO 8601 with
                     milliseconds) and "device_s" (the device's time). Events: "sent", a
                     line written to the pseudo-terminal, in order, with "line" (without
                     its line end) and "bytes" (as written, faults and line end included),
                     timed when the write that took its last byte returned; "unterminated"
                     (--overlong text); "dropped" (queued, never written: "reason");
                     "command" ("bytes" as received, "lost" while silent); "plugged",
                     "unplugged", "silent", "speaking", "reader_attached", "reader_gone";
                     "start" first and "stop" last. Bytes are Latin-1 code points, as in
                     the flight log; the README has every field. A line written just
                     before an unplug may die in the pseudo-terminal with it. If the file
                     cannot be written the device runs on and the exit status is 1.
)";
}

} // namespace nolvar::sim
