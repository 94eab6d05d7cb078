// SPDX-License-Identifier: GPL-3.0-or-later
// nolvar-replay: what the main window showed, from a raw capture of the device's side of
// the serial line or from a flight log.
//
//   nolvar-replay [--decimal-separator C] [--csv | --flight | --alarms] [FILE]
//
// Reads FILE (or standard input) and prints one JSON object per received line with the
// texts of the main window at that moment; with --csv, a CSV table with one row per
// decoded line instead; with --flight, a CSV table of the flight values and predictions
// after each barometer line; with --alarms, the alarms of the flight as the alarms window
// lists them. Exit status 0 on any capture and on a sound log; 1 when lines of a
// log were damaged (each reported on standard error, the rest replayed); 2 when the file
// cannot be read or the arguments are wrong.

#include "Replay.h"
#include "device/Locale.h"
#include "device/SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

int usage(const char* message)
{
    std::cerr << "nolvar-replay: " << message << "\n"
              << "usage: nolvar-replay [--decimal-separator C] [--csv | --flight | --alarms] "
                 "[FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string file;
    bool separatorGiven = false;
    nolvar::TReplayOutput format = nolvar::TReplayOutput::Texts;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--decimal-separator") {
            if (i + 1 >= argc || std::strlen(argv[i + 1]) != 1) {
                return usage("--decimal-separator takes one character");
            }
            nolvar::FormatSettings().DecimalSeparator = argv[++i][0];
            separatorGiven = true;
        } else if (argument == "--csv") {
            format = nolvar::TReplayOutput::Csv;
        } else if (argument == "--flight") {
            format = nolvar::TReplayOutput::Flight;
        } else if (argument == "--alarms") {
            format = nolvar::TReplayOutput::Alarms;
        } else if (argument == "--help" || argument == "-h") {
            usage("replays a capture of the device line or a flight log");
            return 0;
        } else if (argument.starts_with("-") && argument != "-") {
            return usage(("unknown option " + argument).c_str());
        } else if (file.empty()) {
            file = argument;
        } else {
            return usage("only one capture file");
        }
    }
    if (!separatorGiven) {
        nolvar::TakeDecimalSeparatorFromLocale();
    }

    std::ios::sync_with_stdio(false);
    const std::string name = file.empty() || file == "-" ? std::string("standard input") : file;
    const auto report = [&name](const nolvar::TReplayResult& result) {
        for (const std::string& problem : result.problems) {
            std::cerr << "nolvar-replay: " << name << ": " << problem << "\n";
        }
        return result.problems.empty() ? 0 : 1;
    };
    if (file.empty() || file == "-") {
        return report(nolvar::Replay(std::cin, std::cout, format));
    }
    std::ifstream capture(file, std::ios::binary);
    if (!capture) {
        std::cerr << "nolvar-replay: cannot read " << file << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    const nolvar::TReplayResult result = nolvar::Replay(capture, std::cout, format);
    if (capture.bad()) {
        std::cerr << "nolvar-replay: error reading " << file << "\n";
        return 2;
    }
    return report(result);
}
