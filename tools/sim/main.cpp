// SPDX-License-Identifier: GPL-3.0-or-later
// nolvar-sim: plays the cutter device on a pseudo-terminal. The device itself lives in
// nolvar_sim_core (SimDevice.h); Simulator.h moves the bytes and keeps time; this file
// reads the command line and turns signals into a byte on a pipe.

#include "SentLog.h"
#include "SimOptions.h"
#include "Simulator.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using nolvar::sim::TSentLog;
using nolvar::sim::TSimOptions;

// Global because a signal handler receives no context of its own; the read end goes to the
// simulator.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int)
{
    // The handler can run between a failed call and the check of its errno, so the value is put
    // back after write, which may change it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignals()
{
    // Non-blocking, so the handler cannot hang on a full pipe; a byte lost then does no harm,
    // since unread ones already wake the loop.
    if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    struct sigaction action
    {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(sig, &action, nullptr) != 0)
            return false;
    }
    // Writing to a closed pipe, such as a standard error nobody reads, then fails with EPIPE
    // instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    TSimOptions options;
    try {
        options = nolvar::sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const nolvar::sim::EUsage& e) {
        std::cerr << "nolvar-sim: " << e.what() << "\n\n" << nolvar::sim::SimUsage();
        return 2;
    }
    if (options.help) {
        std::cout << nolvar::sim::SimUsage();
        return 0;
    }
    if (!InstallSignals()) {
        std::perror("nolvar-sim: signals");
        return 1;
    }
    // A seed taken from the clock keeps only the low 32 bits of the count; it is passed to the
    // record, so the run can be repeated with --seed.
    const std::uint32_t seed =
        options.seed ? *options.seed
                     : static_cast<std::uint32_t>(
                           std::chrono::system_clock::now().time_since_epoch().count());
    std::unique_ptr<TSentLog> record;
    try {
        record = options.sentLog.empty() ? std::make_unique<TSentLog>()
                                         : std::make_unique<TSentLog>(options.sentLog);
    } catch (const std::system_error& e) {
        std::cerr << "nolvar-sim: cannot write the sent log: " << e.what() << std::endl;
        return 1;
    }
    // Holds references to options and the record, which are declared earlier and so destroyed
    // later.
    nolvar::sim::TSimulator simulator(options, seed, *record, gSignalPipe[0]);
    return simulator.Run();
}
