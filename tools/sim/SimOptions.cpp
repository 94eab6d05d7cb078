// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimOptions.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

namespace nolvar::sim {

namespace {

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

std::uint64_t ToUnsigned(std::string_view name, std::string_view text, std::uint64_t high)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > high)
        throw EUsage(std::string(name) + ": not a whole number from 0 to " + std::to_string(high) +
                     ": \"" + std::string(text) + "\"");
    return value;
}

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
constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

} // namespace

TSimOptions ParseSimOptions(const std::vector<std::string>& args)
{
    TSimOptions o;
    using TSetter = std::function<void(std::string_view name, std::string_view value)>;
    const std::map<std::string_view, TSetter> withValue = {
        {"--link", [&](auto, auto v) { o.link = v; }},
        {"--speed", [&](auto n, auto v) { o.speed = ToDouble(n, v, 0.001, 100000.0); }},
        {"--adc-hz", [&](auto n, auto v) { o.device.rates.adc = ToDouble(n, v, 0, kMaxRate); }},
        {"--baro-hz", [&](auto n, auto v) { o.device.rates.baro = ToDouble(n, v, 0, kMaxRate); }},
        {"--timer-hz", [&](auto n, auto v) { o.device.rates.timer = ToDouble(n, v, 0, kMaxRate); }},
        {"--ucmax-hz", [&](auto n, auto v) { o.device.rates.ucmax = ToDouble(n, v, 0, kMaxRate); }},
        {"--ascent-rate",
         [&](auto n, auto v) { o.device.flight.ascentRate = ToDouble(n, v, 0.1, 100.0); }},
        {"--burst-alt",
         [&](auto n, auto v) { o.device.flight.burstAltitude = ToDouble(n, v, 100.0, 32000.0); }},
        {"--seed",
         [&](auto n, auto v) {
             o.seed = static_cast<std::uint32_t>(
                 ToUnsigned(n, v, std::numeric_limits<std::uint32_t>::max()));
         }},
        {"--duration", [&](auto n, auto v) { o.duration = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--line-end", [&](auto, auto v) { o.faults.lineEnd = ToLineEnd(v); }},
        {"--overlong", [&](auto n, auto v) { o.overlong = ToUnsigned(n, v, kMaxBytes); }},
        {"--flood", [&](auto n, auto v) { o.flood = ToUnsigned(n, v, kMaxBytes); }},
        {"--unplug-after", [&](auto n, auto v) { o.unplugAfter = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--unplug-for", [&](auto n, auto v) { o.unplugFor = ToDouble(n, v, 0, kMaxSeconds); }},
        {"--unplug-every", [&](auto n, auto v) { o.unplugEvery = ToDouble(n, v, 0, kMaxSeconds); }},
    };
    const std::map<std::string_view, bool*> flags = {
        {"--quiet", &o.quiet},
        {"--garbage", &o.faults.garbage},
        {"--bad-fields", &o.faults.badFields},
        {"--help", &o.help},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (const auto flag = flags.find(name); flag != flags.end()) {
            if (value)
                throw EUsage(std::string(name) + " takes no value");
            *flag->second = true;
            continue;
        }
        const auto setter = withValue.find(name);
        if (setter == withValue.end())
            throw EUsage("unknown option \"" + std::string(arg) + "\"");
        if (!value) {
            if (i + 1 == args.size())
                throw EUsage(std::string(name) + " needs a value");
            value = args[++i];
        }
        setter->second(name, *value);
    }
    if (o.help)
        return o;
    if (o.link.empty())
        throw EUsage("--link PATH is required");
    if (o.unplugEvery > 0.0 && o.unplugAfter == 0.0)
        o.unplugAfter = o.unplugEvery;
    return o;
}

std::string SimUsage()
{
    return R"(Usage: nolvar-sim --link PATH [options]

Plays the cutter device on a new pseudo-terminal and links PATH to it (a symbolic link;
an existing link is replaced, any other file is left alone and the simulator stops).
Prints PATH on standard output, logs every command received on standard error, and
runs until SIGINT or SIGTERM (or --duration), then removes the link.

Flight and telemetry:
  --speed N          device seconds per real second (default 1)
  --adc-hz R         ADC lines per device second (default 1; 0 = none)
  --baro-hz R        BARO lines per device second (default 1)
  --timer-hz R       AscTimer + DescTimer lines per device second (default 1)
  --ucmax-hz R       UCMAX lines per device second (default 1)
  --ascent-rate M/S  climb rate (default 5)
  --burst-alt M      altitude where the balloon bursts unless cut (default 30000)
  --seed N           seed of every random choice (default: from the clock)
  --duration S       stop after S real seconds
  --quiet            no status notes on standard error (commands are still logged)

Faults:
  --garbage          random bytes between lines now and then
  --line-end E       cr, lf or crlf (default crlf)
  --overlong N       N bytes of unterminated text every 5 device seconds
  --bad-fields       now and then a number field that does not convert
  --flood N          N status lines as fast as the reader takes them, when it first opens
  --unplug-after S   close the pseudo-terminal and remove the link after S real seconds
  --unplug-for S     come back on a new pseudo-terminal after S seconds (default 5)
  --unplug-every S   unplug again S seconds after each return
)";
}

} // namespace nolvar::sim
