// SPDX-License-Identifier: GPL-3.0-or-later
#include "Simulator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace nolvar::sim {

namespace {

constexpr int kTickMs = 20;
constexpr double kOverlongEvery = 5.0; // device seconds

TSimConfig DeviceConfig(const TSimOptions& options, std::uint32_t seed)
{
    TSimConfig config = options.device;
    config.seed = seed;
    return config;
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Local time with milliseconds, for the notes on standard error.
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

} // namespace

TSimulator::TSimulator(const TSimOptions& options, std::uint32_t seed, int stopPipe)
    : FOptions(options), FDevice(DeviceConfig(options, seed)),
      FEncoder(options.faults, seed ^ 0x9e3779b9u), FLink(options.link),
      FUnplugs(options.unplugAfter, options.unplugFor, options.unplugEvery), FStopPipe(stopPipe),
      FFloodLeft(options.flood)
{}

void TSimulator::Note(const std::string& text) const
{
    if (!FOptions.quiet)
        std::cerr << Timestamp() << " note: " << text << std::endl;
}

void TSimulator::Plug(double now)
{
    try {
        FLink.Open();
    } catch (const std::exception& e) {
        Note(std::string("cannot come back yet: ") + e.what());
        FUnplugs.Extend(now + 1.0);
        return;
    }
    Note("plugged in: " + FLink.LinkPath() + " -> " + FLink.SlavePath());
    FUnplugs.End(now);
}

void TSimulator::Unplug(double now)
{
    FLink.Close();
    SetReaderPresent(false);
    Note("unplugged for " + Seconds(FUnplugs.Length()) + " s");
    FUnplugs.Begin(now);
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
    std::vector<TDeviceLine> lines;
    FDevice.AdvanceTo(std::min(now * FOptions.speed, DeviceEnd()), lines);
    for (const TDeviceLine& line : lines) {
        if (line.text.starts_with("Fire"))
            Note("timer fired: " + line.text);
        Send(line.text);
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
    const TFlight& flight = FDevice.Flight();
    if (flight.Phase() == FPhase)
        return;
    FPhase = flight.Phase();
    const std::string altitude = std::to_string(std::lround(flight.Altitude())) + " m";
    switch (FPhase) {
    case TFlightPhase::Float:
        Note("floating at " + altitude);
        break;
    case TFlightPhase::Descent:
        Note("descending from " + altitude);
        break;
    case TFlightPhase::Landed:
        Note("landed");
        break;
    case TFlightPhase::Ascent:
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
                          << TCommandReader::kMaxCommandLength << " bytes before CR), ignored"
                          << std::endl;
                answers.push_back(TSimDevice::TooLongAnswer());
            } else {
                std::cerr << Timestamp() << " command \"" << EscapeText(command.text) << "\""
                          << std::endl;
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

int TSimulator::Stop(int status)
{
    FLink.Close();
    return status;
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
    if (FOptions.overlong > 0)
        FNextOverlong = kOverlongEvery / 2;

    for (;;) {
        const double now = Now();
        if (FOptions.duration > 0.0 && now >= FOptions.duration) {
            Note("duration reached");
            return Stop(0);
        }
        if (FDevice.Time() >= DeviceEnd()) {
            Note("the flight profile has ended");
            return Stop(0);
        }
        if (FLink.IsOpen() && FUnplugs.BeginsBy(now))
            Unplug(now);
        if (!FLink.IsOpen() && FUnplugs.EndsBy(now))
            Plug(now);
        SetReaderPresent(FLink.ReaderPresent());
        RunDevice(now);
        WritePending();

        pollfd fds[2] = {{FStopPipe, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        if (FReaderPresent) {
            const bool output = !FOutput.Empty();
            fds[1] = {FLink.Master(), static_cast<short>(POLLIN | (output ? POLLOUT : 0)), 0};
            count = 2;
        }
        if (poll(fds, count, PollTimeout(now)) < 0 && errno != EINTR) {
            std::perror("nolvar-sim: poll");
            return Stop(1);
        }
        if (fds[0].revents != 0) {
            Note("signal received, stopping");
            return Stop(0);
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            ReadCommands();
        NotePhase();
        WritePending();
    }
}

} // namespace nolvar::sim
