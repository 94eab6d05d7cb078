// nolvar-replay: what the main window showed, from a raw capture of the device's side of
// the serial line.
//
//   nolvar-replay [--decimal-separator C] [FILE]
//
// Reads FILE (or standard input) and prints one JSON object per received line with the
// texts of the main window at that moment. Exit status 0 on any capture; 2 when the file
// cannot be read or the arguments are wrong.

#include "Locale.h"
#include "Replay.h"
#include "SysUtils.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

int usage(const char* message)
{
    std::cerr << "nolvar-replay: " << message << "\n"
              << "usage: nolvar-replay [--decimal-separator C] [FILE]\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string file;
    bool separatorGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--decimal-separator") {
            if (i + 1 >= argc || std::strlen(argv[i + 1]) != 1) {
                return usage("--decimal-separator takes one character");
            }
            nolvar::FormatSettings().DecimalSeparator = argv[++i][0];
            separatorGiven = true;
        } else if (argument == "--help" || argument == "-h") {
            usage("replays a capture of the device line");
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
    if (file.empty() || file == "-") {
        nolvar::Replay(std::cin, std::cout);
        return 0;
    }
    std::ifstream capture(file, std::ios::binary);
    if (!capture) {
        std::cerr << "nolvar-replay: cannot read " << file << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    nolvar::Replay(capture, std::cout);
    if (capture.bad()) {
        std::cerr << "nolvar-replay: error reading " << file << "\n";
        return 2;
    }
    return 0;
}
