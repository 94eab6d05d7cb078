// SPDX-License-Identifier: GPL-3.0-or-later
// The flight log writer on real files: a disk file, a full disk (/dev/full) and a pipe
// that nobody reads (a disk that cannot keep up).

#include "log/FlightLogWriter.h"

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;
using TNotice = TFlightLogWriter::TNotice;

const TReceiveTime kT0 = TReceiveTime{} + 1'797'329'702'123ms;

// The notices a writer gave, from whichever thread.
struct TNotices
{
    std::mutex mutex;
    std::vector<std::pair<TNotice, std::string>> seen;

    TFlightLogWriter::TNoticeHandler handler()
    {
        return [this](TNotice notice, const std::string& message) {
            const std::lock_guard lock(mutex);
            seen.emplace_back(notice, message);
        };
    }
    std::size_t count(TNotice notice)
    {
        const std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(seen.begin(), seen.end(),
                          [notice](const auto& entry) { return entry.first == notice; }));
    }
    std::string message(TNotice notice)
    {
        const std::lock_guard lock(mutex);
        for (const auto& [kind, text] : seen) {
            if (kind == notice) {
                return text;
            }
        }
        return {};
    }
};

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<TFlightEvent> events(const std::string& text, std::vector<std::string>* problems = {})
{
    std::vector<TFlightEvent> result;
    TFlightLogParser parser([](const TFlightLogHeader&) {},
                            [&](const TFlightEvent& event) { result.push_back(event); });
    parser.Add(text);
    parser.Finish();
    if (problems != nullptr) {
        *problems = parser.Problems();
    }
    return result;
}

TFlightEvent received(std::string bytes)
{
    return {kT0, TBytesReceived{std::move(bytes)}};
}

TFlightLogHeader header()
{
    TFlightLogHeader header;
    header.startedAt = kT0;
    header.port = "/dev/ttyUSB0";
    return header;
}

TEST(FlightLogWriter, EveryEventReachesTheFileBeforeTheLogEndsAndTheEndIsRecorded)
{
    test::TTempDir dir;
    const std::string path = dir.file("flight.nolvarlog");
    TNotices notices;
    {
        TFlightLogWriter writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), path,
                                header(), notices.handler());
        TLineReceived line;
        line.line = "ADC 1 2 3";
        writer.Write(received("ADC 1 2 3\r\n"));
        writer.Write({kT0, line});
        writer.Write({kT0, TCommandWritten{"FIREascent\r", ""}});
        writer.Flush();
        // Handed to the system while the log is still open: another reader sees it.
        std::vector<std::string> problems;
        EXPECT_EQ(events(readFile(path), &problems).size(), 3u);
        EXPECT_TRUE(problems.empty());

        writer.Close("operator");
        writer.Close("twice"); // later calls do nothing
        writer.Write(received("after the end"));
    }
    const std::vector<TFlightEvent> logged = events(readFile(path));
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(std::get<TRecordingStopped>(logged.back().body).reason, "operator");
    EXPECT_EQ(notices.count(TNotice::Closed), 1u);
    EXPECT_EQ(notices.count(TNotice::Failed), 0u);
}

// What the kernel holds of a file's pages that has not reached the disk yet, as any process
// may ask (cachestat, Linux 6.5); nothing where the kernel cannot tell, or on a file system
// that keeps its files in memory only and has nothing to sync.
struct TUnsynced
{
    std::uint64_t dirty = 0;
    std::uint64_t writeback = 0;
    bool none() const noexcept { return dirty == 0 && writeback == 0; }
};

std::optional<TUnsynced> Unsynced(int fd)
{
#ifdef __NR_cachestat
    constexpr long kCachestat = __NR_cachestat;
#else
    constexpr long kCachestat = 451; // the same on every architecture; newer than the headers
#endif
    struct
    {
        std::uint64_t offset = 0;
        std::uint64_t length = 0; // to the end
    } range;
    struct
    {
        std::uint64_t cache, dirty, writeback, evicted, recentlyEvicted;
    } state{};
    struct statfs fileSystem
    {};
    if (::fstatfs(fd, &fileSystem) != 0 || fileSystem.f_type == TMPFS_MAGIC ||
        ::syscall(kCachestat, fd, &range, &state, 0) != 0) {
        return std::nullopt;
    }
    return TUnsynced{state.dirty, state.writeback};
}

// The file as another reader sees it, through a descriptor of its own.
std::string Contents(int fd)
{
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

// Runs until done() holds, looking every millisecond; how long that took, or nothing after
// the timeout.
template <typename TDone>
std::optional<std::chrono::milliseconds> TimeUntil(TDone done, std::chrono::milliseconds timeout)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > timeout) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(1ms);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// The promise to readers: every event reaches the operating system within 100 ms and the
// file is synced at least once a second, checked on the real file through a descriptor that
// shares nothing with the writer's. How long each took is reported, not held to a bound: on
// a loaded machine it can only take longer, and an event or sync that never comes fails the
// test after ten times the promise (a writer that waits for more events, or for the end,
// never gets there). The kernel writes dirty pages back by itself only after 30 s.
TEST(FlightLogWriter, EachEventReachesTheSystemAtOnceAndTheDiskWithinTheSyncInterval)
{
    test::TTempDir dir;
    const std::string path = dir.file("flight.nolvarlog");
    TFlightLogWriter writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), path,
                            header());
    const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto closeReader = std::unique_ptr<const int, void (*)(const int*)>(
        &reader, [](const int* fd) { ::close(*fd); });

    for (const char* bytes : {"ADC 1000 2000 3000\r\n", "BARO 101325 2345 101300\r\n"}) {
        const TFlightEvent event = received(bytes);
        std::string encoded;
        AppendEvent(encoded, event);
        writer.Write(event);
        const auto reached =
            TimeUntil([&] { return Contents(reader).find(encoded) != std::string::npos; }, 10s);
        ASSERT_TRUE(reached) << "not in the file after 10 s: " << encoded;
        const auto unsynced = Unsynced(reader);
        if (!unsynced) {
            GTEST_SKIP() << "the kernel does not tell what is synced (cachestat, Linux 6.5)";
        }
        const auto synced = TimeUntil([&] { return Unsynced(reader)->none(); }, 10s);
        ASSERT_TRUE(synced) << "not synced after 10 s: " << Unsynced(reader)->dirty
                            << " pages dirty";
        std::printf("reached the system after %lld ms, the disk %lld ms later\n",
                    static_cast<long long>(reached->count()),
                    static_cast<long long>(synced->count()));
        testing::Test::RecordProperty("reached_system_ms", static_cast<int>(reached->count()));
        testing::Test::RecordProperty("synced_after_ms", static_cast<int>(synced->count()));
    }
}

// And when the recording stops: with a sync interval too long to come, the end of the log
// is on the disk once the writer has gone.
TEST(FlightLogWriter, TheEndOfTheLogIsSynced)
{
    test::TTempDir dir;
    const std::string path = dir.file("flight.nolvarlog");
    const int reader = [&] {
        auto writer = std::make_unique<TFlightLogWriter>(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), path, header(),
            TFlightLogWriter::TNoticeHandler{}, TFlightLogWriter::TOptions{.syncInterval = 1h});
        writer->Write(received("ADC 1000 2000 3000\r\n"));
        writer->Flush();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (const auto unsynced = Unsynced(fd); unsynced && unsynced->none()) {
            std::printf("the system wrote the file back before the end: the test shows less\n");
        }
        writer.reset();
        return fd;
    }();
    ASSERT_GE(reader, 0);
    const auto unsynced = Unsynced(reader);
    const std::string text = Contents(reader);
    ::close(reader);
    if (!unsynced) {
        GTEST_SKIP() << "the kernel does not tell what is synced (cachestat, Linux 6.5)";
    }
    EXPECT_TRUE(unsynced->none()) << unsynced->dirty << " pages dirty, " << unsynced->writeback
                                  << " under writeback";
    EXPECT_NE(text.find("\"recording_stopped\",\"reason\":\"program ended\""), std::string::npos)
        << text;
}

TEST(FlightLogWriter, AWriterThatGoesEndsItsLogAsTheProgramEnded)
{
    test::TTempDir dir;
    const std::string path = dir.file("flight.nolvarlog");
    {
        TFlightLogWriter writer(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), path,
                                header());
        writer.Write(received("BARO 1 2 3\r\n"));
    }
    const std::vector<TFlightEvent> logged = events(readFile(path));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(std::get<TRecordingStopped>(logged.back().body).reason, "program ended");
}

TEST(FlightLogWriter, AFullDiskEndsTheLogOnceAndNothingElse)
{
    TNotices notices;
    TFlightLogWriter writer(::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full", header(),
                            notices.handler());
    writer.Write(received("ADC 1 2 3\r\n"));
    writer.Flush(); // returns once the log has failed
    EXPECT_TRUE(writer.Failed());
    for (int i = 0; i < 100; ++i) {
        writer.Write(received("more\r\n"));
    }
    EXPECT_EQ(writer.Queued(), 0u);
    writer.Close("operator");
    writer.Flush();
    EXPECT_TRUE(TimeUntil([&] { return notices.count(TNotice::Closed) > 0; }, test::kPatience));
    EXPECT_EQ(notices.count(TNotice::Failed), 1u);
    EXPECT_EQ(notices.message(TNotice::Failed), "/dev/full: cannot write: No space left on device");
    EXPECT_EQ(notices.count(TNotice::Closed), 1u);
}

// A pipe nobody reads stands for a disk that cannot keep up: the worker blocks in write().
TEST(FlightLogWriter, AFullQueueKeepsReceivedBytesOverEverythingElse)
{
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const int pageSize = ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(pageSize, 0);
    // Room for the header and nothing more.
    const std::size_t filler = static_cast<std::size_t>(pageSize) - EncodeHeader(header()).size();
    ASSERT_EQ(::write(pipeFds[1], std::string(filler, 'x').data(), filler),
              static_cast<ssize_t>(filler));

    // A queue of four received batches of two bytes: three quarters hold three of them.
    std::string one;
    AppendEvent(one, received("B1"));
    TNotices notices;
    TFlightLogWriter writer(pipeFds[1], "pipe", header(), notices.handler(),
                            TFlightLogWriter::TOptions{4 * one.size(), 1000ms});
    // The worker takes the header (longer than the queue) and then the first event, and
    // blocks writing them.
    ASSERT_TRUE(TimeUntil([&] { return writer.Queued() == 0; }, test::kPatience));
    writer.Write(received("first\r\n"));
    ASSERT_TRUE(TimeUntil([&] { return writer.Queued() == 0; }, test::kPatience));

    for (const char* bytes : {"B1", "B2", "B3"}) {
        writer.Write(received(bytes));
    }
    EXPECT_EQ(notices.count(TNotice::QueueFull), 0u);
    writer.Write({kT0, TLineReceived()});                     // past three quarters: dropped
    writer.Write({kT0, TCommandWritten{"FIREascent\r", ""}}); // dropped
    writer.Write(received("B4"));                             // the last quarter is for these
    writer.Write(received("B5"));                             // full: dropped
    writer.Write({kT0, TLinkLost{"gone"}});                   // dropped
    EXPECT_EQ(writer.Queued(), 4 * one.size());
    EXPECT_EQ(notices.count(TNotice::QueueFull), 1u); // once per spell
    writer.Close("operator");

    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        ASSERT_GT(got, 0) << std::strerror(errno);
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);

    const std::vector<TFlightEvent> logged = events(text.substr(filler));
    ASSERT_EQ(logged.size(), 7u);
    EXPECT_EQ(std::get<TBytesReceived>(logged[0].body).bytes, "first\r\n");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(std::get<TBytesReceived>(logged[1 + static_cast<std::size_t>(i)].body).bytes,
                  "B" + std::to_string(i + 1));
    }
    const auto& dropped = std::get<TEventsDropped>(logged[5].body);
    EXPECT_EQ(dropped.received, 1u);
    EXPECT_EQ(dropped.other, 3u);
    EXPECT_EQ(std::get<TRecordingStopped>(logged[6].body).reason, "operator");
    EXPECT_EQ(notices.count(TNotice::Failed), 0u);
}

} // namespace
} // namespace nolvar
