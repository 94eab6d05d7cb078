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

// Longest wait in one pass of the loop, so device time and the spell schedules move on even when
// no descriptor has anything to report.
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
    // strftime gives 19 characters, and the milliseconds are appended behind them: 42 million
    // nanoseconds become ".042".
    std::snprintf(text + n, sizeof text - n, ".%03ld", ts.tv_nsec / 1000000);
    return text;
}

} // namespace

// The options and the record are kept by reference and must outlive the simulator. The encoder's
// seed differs from the device's but follows from it, so one --seed fixes both.
TSimulator::TSimulator(const TSimOptions& options, std::uint32_t seed, TSentLog& record,
                       int stopPipe)
    : FOptions(options), FDevice(DeviceConfig(options, seed)),
      FEncoder(options.faults, seed ^ 0x9e3779b9u), FLink(options.link), FRecord(record),
      FUnplugs(options.unplugAfter, options.unplugFor, options.unplugEvery, options.unplugTimes),
      FSilences(options.silentAfter, options.silentFor, options.silentEvery, options.silentTimes),
      FStopPipe(stopPipe), FFloodLeft(options.flood)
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
        // The spell goes on and its end moves one second ahead, when Run tries again. FUnplugs.End
        // is reached only on success, so the next unplug counts from the real return: begun at 10
        // for 5 s, failed at 15, back at 16, with 30 between spells the next is due at 46.
        Note(std::string("cannot come back yet: ") + e.what());
        FUnplugs.Extend(now + 1.0);
        return;
    }
    Note("plugged in: " + FLink.LinkPath() + " -> " + FLink.SlavePath());
    FRecord.Plugged(FDevice.Time(), FLink.SlavePath(), Utc());
    FUnplugs.End(now);
}

void TSimulator::Unplug(double now)
{
    FLink.Close();
    // Marks the reader as gone at once, which empties the queue, so no bytes meant for the old
    // terminal are left for the next one.
    SetReaderPresent(false);
    Note("unplugged for " + Seconds(FUnplugs.Length()) + " s");
    FRecord.Unplugged(FDevice.Time(), FUnplugs.Length(), Utc());
    FUnplugs.Begin(now);
}

void TSimulator::Silence(double now)
{
    // The output queue is not cleared here: bytes already in it wait until the link speaks again,
    // while lines made during the spell are never queued.
    Note("link silent for " + Seconds(FSilences.Length()) + " s");
    FRecord.Silent(FDevice.Time(), FSilences.Length(), Utc());
    FSilences.Begin(now);
}

void TSimulator::Speak(double now)
{
    Note("link speaks again");
    FRecord.Speaking(FDevice.Time(), Utc());
    FSilences.End(now);
}

void TSimulator::SetReaderPresent(bool present)
{
    // Run calls this on every pass; without the early return each call would throw away waiting
    // output and half-read commands.
    if (present == FReaderPresent)
        return;
    FReaderPresent = present;
    // Whatever was queued for the last reader, or half received from it, is stale.
    FOutput.Clear();
    FRecord.Cleared(present ? "stale" : "reader gone", Utc());
    FReader.Clear();
    Note(present ? "reader attached" : "reader gone");
    FRecord.Reader(FDevice.Time(), present, Utc());
}

void TSimulator::Queue(double t, std::optional<std::string_view> line, const std::string& bytes)
{
    if (FOutput.Push(bytes))
        FRecord.Queued(t, line, bytes);
    else
        FRecord.Dropped(t, line, bytes, "reader is slow", Utc());
}

void TSimulator::Send(double t, const std::string& line, bool withFaults)
{
    // A device without a listener talks into the void, as on an unplugged cable.
    if (Speaking())
        Queue(t, line, FEncoder.Encode(line, withFaults));
}

void TSimulator::RunDevice(double now)
{
    std::vector<TDeviceLine> lines;
    // Real seconds become device seconds here, capped at the profile's end: at speed 10, 3.5 s
    // asks for 35, but a profile of 30 stops at 30 and Run ends on its next pass.
    FDevice.AdvanceTo(std::min(now * FOptions.speed, DeviceEnd()), lines);
    for (const TDeviceLine& line : lines) {
        if (line.text.starts_with("Fire"))
            Note("timer fired: " + line.text);
        Send(line.time, line.text);
    }
    // One pass may cross several marks: they stand at 2.5, 7.5, 12.5 and so on, and a fast device
    // can pass more than one per tick. A mark moves on even when nobody listens, so missed ones
    // are not made up later. Without --overlong the mark is infinite.
    while (FDevice.Time() >= FNextOverlong) {
        if (Speaking())
            Queue(FNextOverlong, std::nullopt, FEncoder.Unterminated(FOptions.overlong));
        FNextOverlong += kOverlongEvery;
    }
    if (Speaking() && FFloodLeft > 0) {
        // Fills the queue only to about half, leaving room for the device's ordinary lines; the
        // rest of the flood follows on later passes as the queue drains.
        while (FFloodLeft > 0 && FOutput.Size() < FOutput.Capacity() / 2) {
            const std::string line = FDevice.NextStatusLine();
            Queue(FDevice.Time(), line, FEncoder.Encode(line, false));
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
    // Only the phase at the end of a pass is compared, so one that begins and ends within a single
    // pass gets no note.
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
        // On Linux the master side reads EIO once no one holds the slave side open, so this means
        // the reader has left, not that the link is broken.
        if (n < 0 && errno == EIO) {
            SetReaderPresent(false);
            return;
        }
        if (n <= 0)
            return;
        for (const auto& command :
             FReader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            // A silent link carries nothing either way: the command never reaches the device.
            const bool lost = FSilences.InSpell();
            std::vector<std::string> answers;
            if (command.tooLong) {
                std::cerr << Timestamp() << " command too long (over "
                          << TCommandReader::kMaxCommandLength << " bytes before CR), "
                          << (lost ? "lost: the link is silent" : "ignored") << std::endl;
                // Needs no check for a silent link, because Send lets nothing out while one lasts.
                answers.push_back(TSimDevice::TooLongAnswer());
            } else {
                std::cerr << Timestamp() << " command \"" << EscapeText(command.text) << "\""
                          << (lost ? " lost: the link is silent" : "") << std::endl;
                if (!lost)
                    answers = FDevice.Command(command.text);
            }
            // Recorded before its answers are sent, so the record shows the command first. One
            // that was too long is recorded with empty text.
            FRecord.Command(FDevice.Time(), command.tooLong ? std::string_view() : command.text,
                            lost, Utc());
            for (const std::string& answer : answers)
                Send(FDevice.Time(), answer);
        }
    }
}

void TSimulator::WritePending()
{
    while (Speaking() && !FOutput.Empty()) {
        const std::string_view pending = FOutput.Pending();
        const ssize_t n = write(FLink.Master(), pending.data(), pending.size());
        if (n > 0) {
            // A write may take only part: of 4096 pending bytes with 1000 written, 3096 stay for
            // the next turn, which asks for the pending bytes afresh.
            FOutput.Consume(static_cast<std::size_t>(n));
            FRecord.Written(static_cast<std::size_t>(n), Utc());
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EIO means the reader has gone and clears the queue. After other failures, such as a
            // full terminal buffer, the bytes stay queued and Run polls for room.
            if (n < 0 && errno == EIO)
                SetReaderPresent(false);
            return;
        }
    }
}

void TSimulator::FlushRecord()
{
    // Read before the flush, so the message depends on whether a record was being kept when the
    // flush began.
    const bool recording = FRecord.Enabled();
    if (!FRecord.Flush() && recording)
        std::cerr << Timestamp() << " cannot write the sent log, it stops here: " << FRecord.Error()
                  << std::endl;
}

int TSimulator::PollTimeout(double now) const
{
    double wait = kTickMs / 1000.0;
    if (FOptions.duration > 0.0)
        wait = std::min(wait, FOptions.duration - now);
    // Device seconds left, turned into real ones: 0.1 left at speed 10 is a wait of 10 ms. Without
    // a profile end this is infinite and the tick wins.
    wait = std::min(wait, (DeviceEnd() - FDevice.Time()) / FOptions.speed);
    // Rounds up to whole milliseconds, so a remainder of 0.4 ms waits 1 ms instead of spinning
    // with 0; a deadline already past gives 0, as a negative timeout would make poll wait forever.
    return std::max(0, static_cast<int>(wait * 1000.0 + 0.999));
}

int TSimulator::Stop(std::string_view reason, int status)
{
    // Output still queued is not written any more.
    FLink.Close();
    FRecord.Stop(FDevice.Time(), reason, Utc());
    FlushRecord();
    // An incomplete record fails the run, so that a check relying on it cannot pass.
    return FRecord.Error().empty() ? status : 1;
}

int TSimulator::Run()
{
    try {
        FLink.Open();
    } catch (const std::exception& e) {
        std::cerr << "nolvar-sim: " << e.what() << std::endl;
        return 1;
    }
    // Flushed, and printed only once the link is open, so a caller can wait for this line before
    // using the path.
    std::cout << FOptions.link << std::endl;
    Note("plugged in: " + FLink.LinkPath() + " -> " + FLink.SlavePath() + ", seed " +
         std::to_string(FDevice.Seed()));
    FRecord.Start({.link = FOptions.link,
                   .seed = FDevice.Seed(),
                   .speed = FOptions.speed,
                   .profile = FOptions.profile,
                   .lineEnd = std::string(LineEndBytes(FOptions.faults.lineEnd))},
                  Utc());
    FRecord.Plugged(0.0, FLink.SlavePath(), Utc());
    // Restarts the clock set at construction, so durations and spells count from the moment the
    // link was opened.
    FStart = std::chrono::steady_clock::now();
    if (FOptions.overlong > 0)
        FNextOverlong = kOverlongEvery / 2;

    for (;;) {
        const double now = Now();
        if (FOptions.duration > 0.0 && now >= FOptions.duration) {
            Note("duration reached");
            return Stop("duration", 0);
        }
        if (FDevice.Time() >= DeviceEnd()) {
            Note("the flight profile has ended");
            return Stop("profile ended", 0);
        }
        if (FLink.IsOpen() && FUnplugs.BeginsBy(now))
            Unplug(now);
        if (!FLink.IsOpen() && FUnplugs.EndsBy(now))
            Plug(now);
        if (FSilences.BeginsBy(now))
            Silence(now);
        if (FSilences.EndsBy(now))
            Speak(now);
        // Settled before the device runs, so this pass's lines are queued only for a reader who is
        // there.
        SetReaderPresent(FLink.ReaderPresent());
        RunDevice(now);
        WritePending();

        pollfd fds[2] = {{FStopPipe, POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        // Without a reader the master is left out: it would report a hang-up at once and the loop
        // would spin. POLLOUT is asked for only with something to send, for the same reason.
        if (FReaderPresent) {
            const bool output = Speaking() && !FOutput.Empty();
            fds[1] = {FLink.Master(), static_cast<short>(POLLIN | (output ? POLLOUT : 0)), 0};
            count = 2;
        }
        // A signal may interrupt poll; the pass then goes on with no events, and the next poll
        // sees the byte on the pipe.
        if (poll(fds, count, PollTimeout(now)) < 0 && errno != EINTR) {
            std::perror("nolvar-sim: poll");
            return Stop("error", 1);
        }
        if (fds[0].revents != 0) {
            Note("signal received, stopping");
            return Stop("signal", 0);
        }
        // A hang-up also leads to reading, which takes any last commands before it meets EIO.
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            ReadCommands();
        NotePhase();
        // Sends the answers to commands just read without waiting for another pass.
        WritePending();
        FlushRecord();
    }
}

} // namespace nolvar::sim
