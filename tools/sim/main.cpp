// SPDX-License-Identifier: GPL-3.0-or-later
// nolvar-sim: plays the cutter device on a pseudo-terminal. The device itself lives in
// nolvar_sim_core (SimDevice.h); this file only moves bytes and keeps time.

#include "CommandReader.h"
#include "LineEncoder.h"
#include "OutputQueue.h"
#include "PtyLink.h"
#include "SimDevice.h"
#include "SimOptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using nolvar::sim::TSimOptions;

constexpr int kTickMs = 20;
constexpr double kOverlongEvery = 5.0; // device seconds
constexpr double kNever = std::numeric_limits<double>::infinity();

int gSignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignals()
{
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
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

std::string Timestamp()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03ld", ts.tv_nsec / 1000000);
    return text;
}

class TSimulator
{
public:
    TSimulator(const TSimOptions& options, std::uint32_t seed)
        : FOptions(options), FDevice(DeviceConfig(options, seed)),
          FEncoder(options.faults, seed ^ 0x9e3779b9u), FLink(options.link),
          FFloodLeft(options.flood)
    {}

    int Run();

private:
    static nolvar::sim::TSimConfig DeviceConfig(const TSimOptions& options, std::uint32_t seed)
    {
        nolvar::sim::TSimConfig config = options.device;
        config.seed = seed;
        return config;
    }

    double Now() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    }
    void Note(const std::string& text) const
    {
        if (!FOptions.quiet)
            std::cerr << Timestamp() << " note: " << text << std::endl;
    }
    double DeviceEnd() const noexcept
    {
        return FOptions.profileEnd > 0.0 ? FOptions.profileEnd : kNever;
    }
    void Plug(double now);
    void Unplug(double now);
    void SetReaderPresent(bool present);
    void Send(const std::string& line, bool withFaults = true);
    void RunDevice(double now);
    void NotePhase();
    void ReadCommands();
    void WritePending();
    int PollTimeout(double now) const;

    const TSimOptions& FOptions;
    nolvar::sim::TSimDevice FDevice;
    nolvar::sim::TLineEncoder FEncoder;
    nolvar::sim::TCommandReader FReader;
    nolvar::sim::TOutputQueue FOutput;
    nolvar::sim::TPtyLink FLink;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    bool FReaderPresent = false;
    std::size_t FFloodLeft = 0;
    double FNextUnplug = kNever;
    double FReplugAt = kNever;
    double FNextOverlong = kNever;
    nolvar::sim::TFlightPhase FPhase = nolvar::sim::TFlightPhase::Ascent;
};

void TSimulator::Plug(double now)
{
    try {
        FLink.Open();
    } catch (const std::exception& e) {
        Note(std::string("cannot come back yet: ") + e.what());
        FReplugAt = now + 1.0;
        return;
    }
    Note("plugged in: " + FLink.LinkPath() + " -> " + FLink.SlavePath());
    FReplugAt = kNever;
    FNextUnplug = FOptions.unplugEvery > 0.0 ? now + FOptions.unplugEvery : kNever;
}

void TSimulator::Unplug(double now)
{
    FLink.Close();
    SetReaderPresent(false);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", FOptions.unplugFor);
    Note(std::string("unplugged for ") + seconds + " s");
    FNextUnplug = kNever;
    FReplugAt = now + FOptions.unplugFor;
}

void TSimulator::SetReaderPresent(bool present)
{
    if (present == FReaderPresent)
        return;
    FReaderPresent = present;
    // Whatever was queued for the last reader, or half received from it, is stale.
    FOutput.Clear();
    FReader.Clear();
    Note(present ? "reader attached" : "reader gone");
}

void TSimulator::Send(const std::string& line, bool withFaults)
{
    // A device without a listener talks into the void, as on an unplugged cable.
    if (FReaderPresent)
        FOutput.Push(FEncoder.Encode(line, withFaults));
}

void TSimulator::RunDevice(double now)
{
    std::vector<std::string> lines;
    FDevice.AdvanceTo(std::min(now * FOptions.speed, DeviceEnd()), lines);
    for (const std::string& line : lines) {
        if (line.starts_with("Fire"))
            Note("timer fired: " + line);
        Send(line);
    }
    while (FDevice.Time() >= FNextOverlong) {
        if (FReaderPresent)
            FOutput.Push(FEncoder.Unterminated(FOptions.overlong));
        FNextOverlong += kOverlongEvery;
    }
    if (FReaderPresent && FFloodLeft > 0) {
        while (FFloodLeft > 0 && FOutput.Size() < FOutput.Capacity() / 2) {
            FOutput.Push(FEncoder.Encode(FDevice.NextStatusLine(), false));
            --FFloodLeft;
        }
        if (FFloodLeft == 0)
            Note("flood queued: " + std::to_string(FOptions.flood) + " lines");
    }
    if (const std::size_t dropped = FOutput.TakeDropped(); dropped > 0)
        Note("reader is slow: dropped " + std::to_string(dropped) + " line(s)");
}

void TSimulator::NotePhase()
{
    const nolvar::sim::TFlight& flight = FDevice.Flight();
    if (flight.Phase() == FPhase)
        return;
    FPhase = flight.Phase();
    const std::string altitude = std::to_string(std::lround(flight.Altitude())) + " m";
    switch (FPhase) {
    case nolvar::sim::TFlightPhase::Float:
        Note("floating at " + altitude);
        break;
    case nolvar::sim::TFlightPhase::Descent:
        Note("descending from " + altitude);
        break;
    case nolvar::sim::TFlightPhase::Landed:
        Note("landed");
        break;
    case nolvar::sim::TFlightPhase::Ascent:
        break;
    }
}

void TSimulator::ReadCommands()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(FLink.Master(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EIO) {
            SetReaderPresent(false);
            return;
        }
        if (n <= 0)
            return;
        for (const auto& command :
             FReader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            std::vector<std::string> answers;
            if (command.tooLong) {
                std::cerr << Timestamp() << " command too long (over "
                          << nolvar::sim::TCommandReader::kMaxCommandLength
                          << " bytes before CR), ignored" << std::endl;
                answers.push_back(nolvar::sim::TSimDevice::TooLongAnswer());
            } else {
                std::cerr << Timestamp() << " command \"" << nolvar::sim::EscapeText(command.text)
                          << "\"" << std::endl;
                answers = FDevice.Command(command.text);
            }
            for (const std::string& answer : answers)
                Send(answer);
        }
    }
}

void TSimulator::WritePending()
{
    while (FReaderPresent && !FOutput.Empty()) {
        const std::string_view pending = FOutput.Pending();
        const ssize_t n = write(FLink.Master(), pending.data(), pending.size());
        if (n > 0) {
            FOutput.Consume(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            if (n < 0 && errno == EIO)
                SetReaderPresent(false);
            return;
        }
    }
}

int TSimulator::PollTimeout(double now) const
{
    double wait = kTickMs / 1000.0;
    if (FOptions.duration > 0.0)
        wait = std::min(wait, FOptions.duration - now);
    wait = std::min(wait, (DeviceEnd() - FDevice.Time()) / FOptions.speed);
    return std::max(0, static_cast<int>(wait * 1000.0 + 0.999));
}

int TSimulator::Run()
{
    try {
        FLink.Open();
    } catch (const std::exception& e) {
        std::cerr << "nolvar-sim: " << e.what() << std::endl;
        return 1;
    }
    std::cout << FOptions.link << std::endl;
    Note("plugged in: " + FLink.LinkPath() + " -> " + FLink.SlavePath() + ", seed " +
         std::to_string(FDevice.Seed()));
    FStart = std::chrono::steady_clock::now();
    if (FOptions.unplugAfter > 0.0)
        FNextUnplug = FOptions.unplugAfter;
    if (FOptions.overlong > 0)
        FNextOverlong = kOverlongEvery / 2;

    for (;;) {
        const double now = Now();
        if (FOptions.duration > 0.0 && now >= FOptions.duration) {
            Note("duration reached");
            break;
        }
        if (FDevice.Time() >= DeviceEnd()) {
            Note("the flight profile has ended");
            break;
        }
        if (FLink.IsOpen() && now >= FNextUnplug)
            Unplug(now);
        if (!FLink.IsOpen() && now >= FReplugAt)
            Plug(now);
        SetReaderPresent(FLink.ReaderPresent());
        RunDevice(now);
        WritePending();

        pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        if (FReaderPresent) {
            fds[1] = {FLink.Master(), static_cast<short>(POLLIN | (FOutput.Empty() ? 0 : POLLOUT)),
                      0};
            count = 2;
        }
        if (poll(fds, count, PollTimeout(now)) < 0 && errno != EINTR) {
            std::perror("nolvar-sim: poll");
            FLink.Close();
            return 1;
        }
        if (fds[0].revents != 0) {
            Note("signal received, stopping");
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            ReadCommands();
        NotePhase();
        WritePending();
    }
    FLink.Close();
    return 0;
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
    const std::uint32_t seed =
        options.seed ? *options.seed
                     : static_cast<std::uint32_t>(
                           std::chrono::system_clock::now().time_since_epoch().count());
    TSimulator simulator(options, seed);
    return simulator.Run();
}
