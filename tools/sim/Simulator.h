// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CommandReader.h"
#include "LineEncoder.h"
#include "OutputQueue.h"
#include "PtyLink.h"
#include "SentLog.h"
#include "SimDevice.h"
#include "SimOptions.h"
#include "SpellSchedule.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace nolvar::sim {

// The simulator at work: the device on a pseudo-terminal, moving the bytes between them in
// one poll loop, with the unplugs and silent spells the options ask for, until a byte on
// stopPipe (a signal), the end of --duration or the end of the profile.
class TSimulator
{
public:
    TSimulator(const TSimOptions& options, std::uint32_t seed, TSentLog& record, int stopPipe);

    // Runs to the end; returns the exit status: 0, or 1 when the pseudo-terminal could not
    // be made, poll failed or the record could not be written.
    int Run();

private:
    double Now() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
    }
    static TSentLog::TClock::time_point Utc() { return TSentLog::TClock::now(); }
    static constexpr double kNever = std::numeric_limits<double>::infinity();
    void Note(const std::string& text) const;
    // The device's lines reach the reader: one is there and the link is not silent.
    bool Speaking() const noexcept { return FReaderPresent && !FSilences.InSpell(); }
    double DeviceEnd() const noexcept
    {
        return FOptions.profileEnd > 0.0 ? FOptions.profileEnd : kNever;
    }
    void Plug(double now);
    void Unplug(double now);
    void Silence(double now);
    void Speak(double now);
    void SetReaderPresent(bool present);
    void Send(double t, const std::string& line, bool withFaults = true);
    void Queue(double t, std::optional<std::string_view> line, const std::string& bytes);
    void RunDevice(double now);
    void NotePhase();
    void ReadCommands();
    void WritePending();
    void FlushRecord();
    int PollTimeout(double now) const;
    int Stop(std::string_view reason, int status);

    const TSimOptions& FOptions;
    TSimDevice FDevice;
    TLineEncoder FEncoder;
    TCommandReader FReader;
    TOutputQueue FOutput;
    TPtyLink FLink;
    TSentLog& FRecord;
    TSpellSchedule FUnplugs;
    TSpellSchedule FSilences;
    int FStopPipe;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
    bool FReaderPresent = false;
    std::size_t FFloodLeft = 0;
    double FNextOverlong = kNever;
    TFlightPhase FPhase = TFlightPhase::Ascent;
};

} // namespace nolvar::sim
