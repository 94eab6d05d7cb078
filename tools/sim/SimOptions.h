// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LineEncoder.h"
#include "SimDevice.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvar::sim {

// A command line that cannot be used; the text says why.
class EUsage : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct TSimOptions
{
    std::string link;                  // --link PATH (required)
    double speed = 1.0;                // --speed N: device seconds per real second
    std::string profile = "short";     // --profile NAME
    TSimConfig device;                 // rates, flight, supply, timers, seed
    std::optional<std::uint32_t> seed; // --seed N; none: taken from the clock
    double duration = 0.0;             // --duration S, real seconds; 0: until a signal
    double profileEnd = 0.0;           // device seconds the profile lasts; 0: until a signal
    bool quiet = false;                // --quiet: no status notes (commands are still logged)
    TWireFaults faults;                // --garbage, --line-end, --bad-fields
    std::size_t overlong = 0;          // --overlong N
    std::size_t flood = 0;             // --flood N
    double unplugAfter = 0.0;          // --unplug-after S, real seconds; 0: never
    double unplugFor = 5.0;            // --unplug-for S
    double unplugEvery = 0.0;          // --unplug-every S; 0: once only
    unsigned unplugTimes = 0;          // --unplug-times N; 0: no limit
    double silentAfter = 0.0;          // --silent-after S, real seconds; 0: never
    double silentFor = 20.0;           // --silent-for S
    double silentEvery = 0.0;          // --silent-every S; 0: once only
    unsigned silentTimes = 0;          // --silent-times N; 0: no limit
    std::string sentLog;               // --sent-log FILE; empty: no record
    bool help = false;                 // --help
};

// Reads the arguments (without the program name). Options take their value as the next
// argument or after "=". A --profile sets up the flight first, wherever it stands; the
// other options then change its parts. A --duration, even 0, replaces the profile's end.
// --battery-end is turned into the drain that reaches it at the landing. Throws EUsage on
// an unknown option, a missing or bad value, a missing --link (unless --help), both
// --battery-drain and --battery-end, a battery that would end above its start, and a
// --battery-end for a flight that floats until cut.
TSimOptions ParseSimOptions(const std::vector<std::string>& args);

// The text of --help.
std::string SimUsage();

} // namespace nolvar::sim
