// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "log/FlightLog.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace nolvar {

// Writes a flight log from a worker thread, so that the thread that receives and sends
// never waits for the disk: Write encodes the event onto the queued text (a microsecond
// under a short lock; a system call only to wake the worker). Once woken, the worker lets
// events gather for a moment (the gather time, or until a batch is full), then hands them
// to the system with one write(), well within 100 ms of the first; it syncs the file to
// disk (fdatasync) at least once per sync interval and when the log is closed, so a killed
// program or a power cut loses at most the last interval. Encoding where the event is made
// costs less than handing events to the worker: nothing is allocated per event, and
// nothing made on one thread is freed on the other.
//
// The queue is bounded. Its last quarter is kept for received bytes, which are kept over
// everything else (the replay makes the lines again from them): past three quarters only
// received bytes are queued, past the capacity nothing. Once the worker takes the queue, the
// log gets a "dropped" event with the counts, and the notice handler hears of it once per
// spell.
//
// A write or sync that fails (a full disk: ENOSPC; an I/O error) ends the log: the
// notice handler hears why, once; later events are ignored and the file is closed.
// Nothing throws into the caller. On a file system that reserves space (fallocate), the
// writer reserves each batch's room and a little more before it writes: a disk that fills
// leaves a log of whole events, ended by a recording_stopped event ("disk full") in the room
// kept for it. Elsewhere (/dev/full, pipes) the last event may be torn.
class TFlightLogWriter
{
public:
    struct TOptions
    {
        std::size_t queueBytes = 4u << 20; // of encoded text; minutes of a busy line
        std::chrono::milliseconds syncInterval{1000};
        std::chrono::milliseconds gatherTime{20};
        std::size_t gatherBytes = 256u << 10; // a full batch is written without waiting
    };

    enum class TNotice
    {
        QueueFull, // events are being dropped (once per spell)
        Failed,    // the log ended; message says why
        Closed,    // the worker has finished: the file is synced and closed (or failed)
    };
    // Called on either thread (Write's or the worker's); it must not call back into the
    // writer. The UI hands it on to its own thread.
    using TNoticeHandler = std::function<void(TNotice notice, const std::string& message)>;

    // Takes over fd (open for writing; closed when the worker ends). path names the file in
    // messages. The header is the first line written.
    TFlightLogWriter(int fd, std::string path, const TFlightLogHeader& header,
                     TNoticeHandler onNotice, TOptions options);
    TFlightLogWriter(int fd, std::string path, const TFlightLogHeader& header,
                     TNoticeHandler onNotice = {})
        : TFlightLogWriter(fd, std::move(path), header, std::move(onNotice), TOptions{})
    {}
    // Closes as Close("program ended") does and waits for the worker.
    ~TFlightLogWriter();
    TFlightLogWriter(const TFlightLogWriter&) = delete;
    TFlightLogWriter& operator=(const TFlightLogWriter&) = delete;

    // Queues one event; never waits for the disk. Ignored once the log is closed or failed.
    void Write(const TFlightEvent& event);
    // The same for the events made most often, from the pipeline's own data: a batch of
    // received bytes, and a line numbered `number` within the recording.
    void WriteReceived(TReceiveTime at, std::string_view bytes);
    void WriteLine(const TReceivedLine& line, std::uint64_t number);

    // Queues a recording_stopped event with reason and ends the log: the worker writes
    // everything queued, syncs, closes the file and sends Closed. Returns at once; later
    // calls do nothing.
    void Close(const std::string& reason);

    // Waits until everything queued so far has been handed to the system (or the log
    // failed). For tests and benchmarks.
    void Flush();

    bool Failed() const;
    // Bytes of encoded events queued and not yet taken by the worker.
    std::size_t Queued() const;
    const std::string& Path() const noexcept { return FPath; }

private:
    template <typename TEncode> void Queue(bool received, TEncode&& encode);
    void AppendDropped(std::string& out);
    void Run();
    bool WriteAll(const std::string& bytes);
    // Room for bytes and the closing event beyond them; false when the disk is full.
    bool Reserve(std::size_t bytes);
    void EndOnFullDisk();
    bool Sync();
    void Fail(const std::string& what, int code);

    const int FFd;
    const std::string FPath;
    const TOptions FOptions;
    const TNoticeHandler FOnNotice;

    mutable std::mutex FMutex;
    std::condition_variable FWake;    // the worker: events queued or closing
    std::condition_variable FWritten; // Flush: a batch is done
    std::string FQueue;               // encoded events, the header first
    std::uint64_t FDroppedReceived = 0;
    std::uint64_t FDroppedOther = 0;
    bool FOverflowTold = false;
    bool FClosing = false;
    bool FFailed = false;
    bool FBusy = false; // the worker holds a batch not yet written
    // The worker's own: where the next batch goes, and whether the file system reserves.
    off_t FEnd = 0;
    bool FReserves = true;

    std::thread FWorker; // last: starts when everything else is ready
};

} // namespace nolvar
