// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlightLogWriter.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace nolvar {

// Writes flight log events to a file descriptor on a worker thread, so that callers of Write do
// not wait for the disk. Write queues events under FMutex; Run takes the whole queue at once,
// encodes it, writes it and syncs at intervals. When the queue is full, Push chooses what to drop,
// and Run logs the counts. Close queues the last event, and Run then finishes and closes the
// descriptor. The thread starts in the initializer list, so the members Run uses must be
// initialized before FWorker.
TFlightLogWriter::TFlightLogWriter(int fd, std::string path, const TFlightLogHeader& header,
                                   TNoticeHandler onNotice, TOptions options)
    : FFd(fd), FPath(std::move(path)), FOptions(options), FOnNotice(std::move(onNotice)),
      FHeader(EncodeHeader(header)), FWorker([this] { Run(); })
{}

TFlightLogWriter::~TFlightLogWriter()
{
    // Without this the worker would wait for events forever and the join would not return. After
    // an earlier Close it does nothing, and the first reason stands.
    Close("program ended");
    FWorker.join();
}

void TFlightLogWriter::Write(TFlightEvent event)
{
    bool wake = false;
    bool tell = false;
    {
        const std::lock_guard lock(FMutex);
        if (FClosing || FFailed) {
            return;
        }
        wake = Push(std::move(event));
        tell = (FDroppedReceived + FDroppedOther) > 0 && !FOverflowTold;
        // One notice per spell of drops: the flag stays set until Run takes the queue and resets
        // it.
        FOverflowTold = FOverflowTold || tell;
    }
    if (wake) {
        FWake.notify_one();
    }
    // The handler runs on the caller's thread with the lock released, so it may call Failed or
    // Queued without a deadlock.
    if (tell && FOnNotice) {
        FOnNotice(TNotice::QueueFull, FPath + ": the disk cannot keep up; events dropped");
    }
}

// Under the lock. Returns whether the worker may wait for this event: the first of a
// batch, or the one that fills it.
bool TFlightLogWriter::Push(TFlightEvent&& event)
{
    if (FQueue.size() < FOptions.queueCapacity) {
        FQueue.push_back(std::move(event));
        return FQueue.size() == 1 || FQueue.size() == FOptions.gatherEvents;
    }
    // Only received bytes may push something else out of a full queue, because replay rebuilds the
    // lines from them. Any other new event is itself dropped.
    if (!std::holds_alternative<TBytesReceived>(event.body)) {
        ++FDroppedOther;
        return false;
    }
    const auto isLine = [](const TFlightEvent& queued) {
        return std::holds_alternative<TLineReceived>(queued.body);
    };
    const auto isOther = [](const TFlightEvent& queued) {
        return !std::holds_alternative<TBytesReceived>(queued.body) &&
               !std::holds_alternative<TRecordingStopped>(queued.body);
    };
    // The oldest line goes first, then the oldest other event. Queued bytes and the final stop
    // event are never chosen.
    auto victim = std::find_if(FQueue.begin(), FQueue.end(), isLine);
    if (victim == FQueue.end()) {
        victim = std::find_if(FQueue.begin(), FQueue.end(), isOther);
    }
    // Nothing but bytes that must stay: the new ones are lost, which keeps the earlier stream
    // unbroken.
    if (victim == FQueue.end()) {
        ++FDroppedReceived;
        return false;
    }
    FQueue.erase(victim);
    ++FDroppedOther;
    FQueue.push_back(std::move(event));
    return false;
}

void TFlightLogWriter::Close(const std::string& reason)
{
    {
        const std::lock_guard lock(FMutex);
        if (FClosing) {
            return;
        }
        // Set under the same lock as the push below, so no event from Write can land behind the
        // stop event.
        FClosing = true;
        if (!FFailed) {
            // Past the capacity if need be: the end of the log is never dropped.
            FQueue.push_back({TReceiveClock::now(), TRecordingStopped{reason}});
        }
    }
    FWake.notify_one();
}

void TFlightLogWriter::Flush()
{
    std::unique_lock lock(FMutex);
    // An empty queue is not enough, since Run may have taken the events and still be writing them;
    // FBusy covers that time. A failure also ends the wait. Written does not mean synced.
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
    std::vector<TFlightEvent> batch;
    std::string buffer;
    bool headerWritten = false;
    bool dirty = false; // written since the last sync
    TClock::time_point lastSync = TClock::now();

    for (;;) {
        TEventsDropped dropped;
        bool closing = false;
        {
            std::unique_lock lock(FMutex);
            // The first pass does not wait, so the header reaches the file even if no event ever
            // comes.
            if (headerWritten) {
                FBusy = false;
                FWritten.notify_all();
                const auto ready = [this] { return !FQueue.empty() || FClosing; };
                // With unsynced data the wait ends when the next sync is due, so a log that falls
                // quiet is still synced. Such a pass has an empty batch and writes nothing.
                if (dirty) {
                    FWake.wait_until(lock, lastSync + FOptions.syncInterval, ready);
                } else {
                    FWake.wait(lock, ready);
                }
                // One write for many events: the first waits a moment for the others.
                if (!FQueue.empty()) {
                    FWake.wait_for(lock, FOptions.gatherTime, [this] {
                        return FQueue.size() >= FOptions.gatherEvents || FClosing;
                    });
                }
            }
            // The batch is empty here, so the swap empties the queue, and the slow encoding and
            // writing go on without the lock.
            batch.swap(FQueue);
            dropped = {FDroppedReceived, FDroppedOther};
            FDroppedReceived = 0;
            FDroppedOther = 0;
            FOverflowTold = false;
            // Read under the same lock as the swap: if it is true, the stop event is already in
            // this batch and the loop may end after it.
            closing = FClosing;
            FBusy = true;
        }

        buffer.clear();
        if (!headerWritten) {
            buffer = FHeader;
            headerWritten = true;
        }
        // What was dropped is told before the events of the batch that ends the spell: the
        // dropped ones were queued with them or before them.
        if (dropped.received + dropped.other > 0) {
            AppendEvent(buffer,
                        {batch.empty() ? TReceiveClock::now() : batch.front().time, dropped});
        }
        for (const TFlightEvent& event : batch) {
            AppendEvent(buffer, event);
        }
        batch.clear();

        if (!buffer.empty()) {
            if (!WriteAll(buffer)) {
                break;
            }
            dirty = true;
        }
        // Closing forces a last sync, whatever time has passed since the previous one.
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
        // After a failed write or sync nobody may have called Close. With the flag set, Write no
        // longer fills a queue that has no reader.
        FClosing = true;
        FQueue.clear();
    }
    FWritten.notify_all();
    // Sent after a failure too, then as the second notice following Failed, and always from the
    // worker thread.
    if (FOnNotice) {
        FOnNotice(TNotice::Closed, FPath);
    }
}

bool TFlightLogWriter::WriteAll(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from done; a call interrupted
        // by a signal is simply repeated.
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
        // From here on Write ignores events, and a waiting Flush returns through its FFailed
        // condition.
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
