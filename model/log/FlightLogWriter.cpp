// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightLogWriter.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace nolvar {

namespace {

// Kept free beyond each batch for the closing event.
constexpr std::size_t kClosingRoom = 4096;

} // namespace

TFlightLogWriter::TFlightLogWriter(int fd, std::string path, const TFlightLogHeader& header,
                                   TNoticeHandler onNotice, TOptions options)
    : FFd(fd), FPath(std::move(path)), FOptions(options), FOnNotice(std::move(onNotice)),
      FQueue(EncodeHeader(header)), FEnd(std::max<off_t>(0, ::lseek(fd, 0, SEEK_CUR))),
      FWorker([this] { Run(); })
{}

TFlightLogWriter::~TFlightLogWriter()
{
    Close("program ended");
    FWorker.join();
}

void TFlightLogWriter::Write(const TFlightEvent& event)
{
    Queue(std::holds_alternative<TBytesReceived>(event.body),
          [&event](std::string& out) { AppendEvent(out, event); });
}

void TFlightLogWriter::WriteReceived(TReceiveTime at, std::string_view bytes)
{
    Queue(true, [at, bytes](std::string& out) { AppendReceivedEvent(out, at, bytes); });
}

void TFlightLogWriter::WriteLine(const TReceivedLine& line, std::uint64_t number)
{
    Queue(false, [&line, number](std::string& out) { AppendLineEvent(out, line, number); });
}

// Encodes onto the queue unless it is too full for the kind; wakes the worker for the
// first event of a batch and for the one that fills it.
template <typename TEncode> void TFlightLogWriter::Queue(bool received, TEncode&& encode)
{
    bool wake = false;
    bool tell = false;
    {
        const std::lock_guard lock(FMutex);
        if (FClosing || FFailed) {
            return;
        }
        const std::size_t limit = received ? FOptions.queueBytes : FOptions.queueBytes / 4 * 3;
        const std::size_t before = FQueue.size();
        if (before < limit) {
            encode(FQueue);
            wake = before == 0 ||
                   (before < FOptions.gatherBytes && FQueue.size() >= FOptions.gatherBytes);
        } else {
            ++(received ? FDroppedReceived : FDroppedOther);
            tell = !FOverflowTold;
            FOverflowTold = true;
        }
    }
    if (wake) {
        FWake.notify_one();
    }
    if (tell && FOnNotice) {
        FOnNotice(TNotice::QueueFull, FPath + ": the disk cannot keep up; events dropped");
    }
}

// Under the lock: the "dropped" event for what was dropped since the last one, if anything
// was; it ends the spell.
void TFlightLogWriter::AppendDropped(std::string& out)
{
    if (FDroppedReceived + FDroppedOther == 0) {
        return;
    }
    AppendEvent(out, {TReceiveClock::now(), TEventsDropped{FDroppedReceived, FDroppedOther}});
    FDroppedReceived = 0;
    FDroppedOther = 0;
    FOverflowTold = false;
}

void TFlightLogWriter::Close(const std::string& reason)
{
    {
        const std::lock_guard lock(FMutex);
        if (FClosing) {
            return;
        }
        FClosing = true;
        if (!FFailed) {
            // Past the capacity if need be: the end of the log is never dropped.
            AppendDropped(FQueue);
            AppendEvent(FQueue, {TReceiveClock::now(), TRecordingStopped{reason}});
        }
    }
    FWake.notify_one();
}

void TFlightLogWriter::Flush()
{
    std::unique_lock lock(FMutex);
    FWritten.wait(lock, [this] { return (FQueue.empty() && !FBusy) || FFailed; });
}

bool TFlightLogWriter::Failed() const
{
    const std::lock_guard lock(FMutex);
    return FFailed;
}

std::size_t TFlightLogWriter::Queued() const
{
    const std::lock_guard lock(FMutex);
    return FQueue.size();
}

void TFlightLogWriter::Run()
{
    using TClock = std::chrono::steady_clock;
    std::string batch;
    bool dirty = false; // written since the last sync
    TClock::time_point lastSync = TClock::now();

    for (;;) {
        bool closing = false;
        {
            std::unique_lock lock(FMutex);
            FBusy = false;
            FWritten.notify_all();
            const auto ready = [this] { return !FQueue.empty() || FClosing; };
            if (dirty) {
                FWake.wait_until(lock, lastSync + FOptions.syncInterval, ready);
            } else {
                FWake.wait(lock, ready);
            }
            // One write for many events: the first waits a moment for the others.
            if (!FQueue.empty()) {
                FWake.wait_for(lock, FOptions.gatherTime, [this] {
                    return FQueue.size() >= FOptions.gatherBytes || FClosing;
                });
            }
            // The producers keep the buffer this batch was written from: neither side
            // allocates once both have grown to the size of a batch.
            batch.swap(FQueue);
            FQueue.clear();
            // What was dropped, dropped before this point.
            AppendDropped(batch);
            closing = FClosing;
            FBusy = true;
        }

        if (!batch.empty()) {
            if (!Reserve(batch.size())) {
                EndOnFullDisk();
                break;
            }
            if (!WriteAll(batch)) {
                break;
            }
            dirty = true;
        }
        if (dirty && (closing || TClock::now() - lastSync >= FOptions.syncInterval)) {
            if (!Sync()) {
                break;
            }
            dirty = false;
            lastSync = TClock::now();
        }
        if (closing) {
            break;
        }
    }

    ::close(FFd);
    {
        const std::lock_guard lock(FMutex);
        FBusy = false;
        FClosing = true;
        FQueue.clear();
    }
    FWritten.notify_all();
    if (FOnNotice) {
        FOnNotice(TNotice::Closed, FPath);
    }
}

bool TFlightLogWriter::WriteAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(FFd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("cannot write", errno);
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool TFlightLogWriter::Reserve(std::size_t bytes)
{
    if (!FReserves) {
        return true;
    }
    if (::fallocate(FFd, FALLOC_FL_KEEP_SIZE, FEnd, static_cast<off_t>(bytes + kClosingRoom)) ==
        0) {
        FEnd += static_cast<off_t>(bytes);
        return true;
    }
    if (errno == ENOSPC || errno == EDQUOT) {
        return false;
    }
    // Pipes, terminals, /dev/full, file systems without it: write as it comes.
    FReserves = false;
    return true;
}

// The batch did not fit: the closing event goes into the room kept for it, after the last
// whole batch, and the log fails as a full disk does.
void TFlightLogWriter::EndOnFullDisk()
{
    std::string end;
    AppendEvent(end, {TReceiveClock::now(), TRecordingStopped{"disk full"}});
    if (WriteAll(end)) {
        ::fdatasync(FFd);
        Fail("cannot write", ENOSPC);
    }
}

bool TFlightLogWriter::Sync()
{
    // Pipes and terminals cannot be synced (EINVAL); there is nothing to wait for there.
    if (::fdatasync(FFd) != 0 && errno != EINVAL) {
        Fail("cannot sync", errno);
        return false;
    }
    return true;
}

void TFlightLogWriter::Fail(const std::string& what, int code)
{
    {
        const std::lock_guard lock(FMutex);
        FFailed = true;
        FQueue.clear();
    }
    FWritten.notify_all();
    if (FOnNotice) {
        FOnNotice(TNotice::Failed,
                  FPath + ": " + what + ": " + std::generic_category().message(code));
    }
}

} // namespace nolvar
