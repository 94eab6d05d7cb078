// SPDX-License-Identifier: GPL-3.0-or-later
// The flight log writer on a file system that fills up: a small tmpfs, mounted in a mount
// namespace of the test's own (so that it goes with the test process however it ends).
// Mounting needs root; elsewhere the test is skipped.

#include "PtyPair.h"
#include "log/FlightLogWriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

const TReceiveTime kT0 = TReceiveTime{} + 1'797'329'702'123ms;

class SmallDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0)
            << std::strerror(errno);
        // 16 pages: the log fills it within a few hundred lines.
        ASSERT_EQ(::mount("tmpfs", FDir.path().c_str(), "tmpfs", 0, "size=64k"), 0)
            << std::strerror(errno);
        FMounted = true;
    }
    void TearDown() override
    {
        if (FMounted)
            ::umount2(FDir.path().c_str(), MNT_DETACH);
    }
    std::string Path(const char* name) const { return FDir.path() + "/" + name; }

private:
    test::TTempDir FDir;
    bool FMounted = false;
};

TFlightLogHeader Header()
{
    TFlightLogHeader header;
    header.startedAt = kT0;
    return header;
}

TFlightLogWriter::TOptions Quick()
{
    TFlightLogWriter::TOptions options;
    options.gatherTime = 0ms; // a batch for each event
    return options;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// However the disk fills (a batch that fits in part, or not at all), the log ends on a whole
// line that says it stopped because the disk was full, after whole events only.
TEST_F(SmallDisk, AFullDiskEndsTheLogOnAWholeLineThatSaysSo)
{
    for (const std::size_t batch : {40u, 700u, 5000u}) {
        SCOPED_TRACE("events of " + std::to_string(batch) + " bytes");
        const std::string path = Path(("flight-" + std::to_string(batch) + ".nolvarlog").c_str());
        std::string failure;
        {
            TFlightLogWriter writer(
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), path,
                Header(),
                [&failure](TFlightLogWriter::TNotice notice, const std::string& message) {
                    if (notice == TFlightLogWriter::TNotice::Failed)
                        failure = message;
                },
                Quick());
            const std::string bytes(batch - 2, 'x');
            for (int i = 0; i < 10000 && !writer.Failed(); ++i) {
                writer.Write({kT0 + std::chrono::milliseconds(i), TBytesReceived{bytes + "\r\n"}});
                writer.Flush();
            }
            ASSERT_TRUE(writer.Failed());
        }
        EXPECT_EQ(failure, path + ": cannot write: No space left on device");
        const std::string text = ReadFile(path);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << "a torn last line: ..." << text.substr(text.size() - 60);
        const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
        const std::string end = text.substr(last);
        EXPECT_NE(end.find(R"("event":"recording_stopped","reason":"disk full")"), end.npos) << end;
        ::unlink(path.c_str()); // room for the next case
    }
}

} // namespace
} // namespace nolvar
