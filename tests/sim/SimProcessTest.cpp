// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real nolvar-sim and talks to it through its link, as the program would.

#include "PtyPair.h"
#include "json/IsoTime.h"
#include "json/JsonText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nolvar::test::kPatience;

// Starts the simulator as a child process, reads its output pipes and talks to the pseudo-terminal
// behind its link. A typical test waits for the link's path on standard output, which says the
// link can be opened, then opens a port on it, exchanges lines, ends the run by signal or duration
// and checks the exit code, the messages and that the link is gone. The tests of silent spells
// also read the JSON record of sent lines and compare it with what the port received. Waits for
// output, lines or exit run against a deadline, so a stuck simulator fails a test instead of
// hanging it.
int RemainingMs(Clock::time_point deadline)
{
    // The cast drops fractions, so 0.6 ms left counts as 0. A passed deadline must not come out
    // negative either, since poll() takes a negative timeout as "wait for ever".
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is there without blocking; false at end of file or on an error.
bool Drain(int fd, std::string& into)
{
    char buffer[4096];
    for (;;) {
        // The descriptor must be non-blocking, because the loop ends only when a read finds
        // nothing: 10000 waiting bytes may take reads of 4096, 4096 and 1808, then one that fails
        // with EAGAIN.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN is the normal end. A read of 0 bytes is end of file, and other errors, such as
        // the EIO of a pty whose other end has closed, count as the end too. What was appended
        // before stays in `into`.
        return n < 0 && errno == EAGAIN;
    }
}

// nolvar-sim as a child process with its standard output and error in pipes.
class TSimProcess
{
public:
    // Returns as soon as the child is forked, so the link need not exist yet; a test waits for
    // StdoutLine before it opens the link.
    explicit TSimProcess(const std::vector<std::string>& args)
    {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        FPid = fork();
        if (FPid == 0) {
            // The copies made by dup2 do not inherit O_CLOEXEC, so the simulator keeps just these
            // two while the original pipe ends close at exec.
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            std::vector<char*> argv;
            std::string exe = NOLVAR_SIM_EXE;
            argv.push_back(exe.data());
            // execv wants writable strings. The copy is complete before pointers into it are
            // taken, so none of them is moved by a growing vector.
            std::vector<std::string> copy = args;
            for (std::string& arg : copy)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            // Reached only when execv fails. 127 differs from the codes 0, 1 and 2 the tests
            // expect, and _exit leaves out the exit handlers and stream buffers inherited from the
            // test program.
            _exit(127);
        }
        // With the parent's write ends closed, the pipes reach end of file when the child goes.
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
        // Drain relies on this: a blocking read would hang once the pipe is empty.
        fcntl(FOut, F_SETFL, O_NONBLOCK);
        fcntl(FErr, F_SETFL, O_NONBLOCK);
    }

    // Ends a child that Wait has not reaped, as when a failed assertion leaves the test early.
    // SIGKILL cannot be ignored, so the blocking waitpid returns.
    ~TSimProcess()
    {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
        close(FErr);
    }

    // The first line of standard output, without its line feed; empty on timeout.
    std::string StdoutLine(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // The buffer is searched before polling, so a line already read is returned at once.
            // It is not removed: a second call gives the same first line.
            if (const std::size_t nl = FStdout.find('\n'); nl != std::string::npos)
                return FStdout.substr(0, nl);
            // Standard error is drained as well, or a talkative simulator could fill that pipe and
            // block before it prints the line.
            pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
            if (RemainingMs(deadline) == 0 || poll(fds, 2, RemainingMs(deadline)) <= 0)
                return {};
            Drain(FOut, FStdout);
            Drain(FErr, FStderr);
        }
    }

    // For use before Wait has returned a status: after that FPid is -1, which kill() takes as
    // every process it may signal.
    void Signal(int sig) const { kill(FPid, sig); }

    // The wait status, or -1 when the process is still running after the timeout.
    int Wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Both pipes are emptied on every turn, since a child blocked on a full pipe would
            // never exit.
            Drain(FOut, FStdout);
            Drain(FErr, FStderr);
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                // The child is reaped and its number may be given to another process, so the
                // destructor must not signal it.
                FPid = -1;
                // Picks up what the child wrote between the last drain and its exit; the pipes
                // keep it after the process is gone.
                Drain(FOut, FStdout);
                Drain(FErr, FStderr);
                return status;
            }
            if (RemainingMs(deadline) == 0)
                return -1;
            usleep(10000);
        }
    }

    // While the child runs this is what has arrived so far; after Wait has returned a status it
    // holds the output up to the exit.
    const std::string& Stderr()
    {
        Drain(FErr, FStderr);
        return FStderr;
    }

private:
    // Positive while there is a child to reap, -1 after Wait has done so.
    pid_t FPid = -1;
    int FOut = -1;
    int FErr = -1;
    std::string FStdout;
    std::string FStderr;
};

// The link opened as the program opens a serial port: a plain descriptor, raw.
class TPort
{
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK is what
    // Drain needs. A failed open leaves FFd negative for IsOpen to report.
    explicit TPort(const std::string& path)
        : FFd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (FFd < 0)
            return;
        termios tio{};
        tcgetattr(FFd, &tio);
        // Without raw mode the terminal would echo the simulator's lines back to it as input, turn
        // CR into LF and change line ends on output.
        cfmakeraw(&tio);
        tcsetattr(FFd, TCSANOW, &tio);
    }
    ~TPort()
    {
        if (FFd >= 0)
            close(FFd);
    }
    // A copy would close the same descriptor a second time.
    TPort(const TPort&) = delete;
    TPort& operator=(const TPort&) = delete;

    bool IsOpen() const { return FFd >= 0; }

    void Write(std::string_view bytes) const
    {
        // A short write counts as a failure. The assertion returns from Write only, so the test
        // itself goes on to its next step.
        ASSERT_EQ(write(FFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until a complete line (ended by CR LF) contains `text`; returns all complete
    // lines read so far (without line ends), or stops at the timeout. Sets hungUp when the
    // other end went away.
    std::vector<std::string> LinesUntil(std::string_view text, std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        std::vector<std::string> lines;
        for (;;) {
            // Lines behind the match stay in FPending for the next call: with "A\r\nUCMAX 1\r\nB"
            // pending, a search for "UCMAX" returns "A" and "UCMAX 1" and leaves "B".
            for (std::size_t end; (end = FPending.find("\r\n")) != std::string::npos;) {
                lines.push_back(FPending.substr(0, end));
                FPending.erase(0, end + 2);
                if (lines.back().find(text) != std::string::npos)
                    return lines;
            }
            pollfd pfd{FFd, POLLIN, 0};
            // A timeout returns the lines without a match, so a caller that needs the match has to
            // look at the last line.
            if (RemainingMs(deadline) == 0 || poll(&pfd, 1, RemainingMs(deadline)) <= 0)
                return lines;
            // poll() also wakes for a hang-up, and the read then fails or gives end of file.
            if (!Drain(FFd, FPending)) {
                hungUp = true;
                return lines;
            }
        }
    }

    // Bytes waiting to be read (FIONREAD).
    std::size_t Waiting() const
    {
        int waiting = 0;
        return ioctl(FFd, FIONREAD, &waiting) == 0 ? static_cast<std::size_t>(waiting) : 0;
    }

    // Never cleared again, so a test can look at it after any later call.
    bool hungUp = false;

private:
    int FFd = -1;
    std::string FPending;
};

std::string ReadLinkOrEmpty(const std::string& path)
{
    char buffer[256];
    // readlink does not end the text with a null, so its length comes from n. A missing path or a
    // plain file gives -1 and thus the empty string.
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool Exists(const std::string& path)
{
    struct stat st
    {};
    // lstat looks at the link itself, so a link whose target is gone still exists here; stat would
    // report it missing and hide a link left behind.
    return lstat(path.c_str(), &st) == 0;
}

bool ExitedWith(int status, int code)
{
    // Wait's -1 for a process still running is sorted out before the macros see it. Death by a
    // signal is not an exit and gives false for every code.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class SimProcess : public ::testing::Test
{
protected:
    nolvar::test::TTempDir dir;
    // Built from dir, which must therefore be declared first. Each test gets its own directory, so
    // tests can run side by side.
    const std::string link = dir.file("cutter");
};

TEST_F(SimProcess, AnswersFireAscentAndLeavesCleanlyOnSigterm)
{
    TSimProcess sim({"--link", link, "--speed", "20", "--seed", "7", "--duration", "30"});
    ASSERT_EQ(sim.StdoutLine(kPatience), link);
    EXPECT_TRUE(ReadLinkOrEmpty(link).starts_with("/dev/pts/"));

    TPort port(link);
    ASSERT_TRUE(port.IsOpen());
    const std::vector<std::string> status = port.LinesUntil("UCMAX", kPatience);
    ASSERT_FALSE(status.empty());
    EXPECT_TRUE(status.back().starts_with("UCMAX ")) << status.back();
    for (const std::string& line : status)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;

    // A command ends with a CR alone, while the device's lines end with CR LF.
    port.Write("FIREascent\r");
    const std::vector<std::string> lines = port.LinesUntil("FireAscent", kPatience);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "FireAscent OK");

    sim.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(sim.Wait(kPatience), 0));
    EXPECT_FALSE(Exists(link));
    EXPECT_NE(sim.Stderr().find("command \"FIREascent\""), std::string::npos) << sim.Stderr();
}

TEST_F(SimProcess, RefusesToReplaceAFileThatIsNotALink)
{
    {
        // The block closes the file, so its text is written out before the simulator starts.
        std::ofstream file(link);
        file << "keep me";
    }
    TSimProcess sim({"--link", link, "--duration", "5"});
    EXPECT_TRUE(ExitedWith(sim.Wait(kPatience), 1));
    std::ifstream file(link);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "keep me");
}

TEST_F(SimProcess, ReplacesAStaleLinkAndRemovesItWhenTheDurationEnds)
{
    // The target does not exist, so the link dangles like one left by an earlier run.
    ASSERT_EQ(symlink("/nonexistent/ttyUSB9", link.c_str()), 0);
    TSimProcess sim({"--link", link, "--duration", "0.5", "--quiet"});
    ASSERT_EQ(sim.StdoutLine(kPatience), link);
    EXPECT_TRUE(ReadLinkOrEmpty(link).starts_with("/dev/pts/"));
    EXPECT_TRUE(ExitedWith(sim.Wait(kPatience), 0));
    EXPECT_FALSE(Exists(link));
}

TEST_F(SimProcess, UnplugsAndComesBackUnderTheSameLink)
{
    TSimProcess sim({"--link", link, "--speed", "20", "--unplug-after", "1", "--unplug-for", "0.5",
                     "--duration", "30"});
    ASSERT_EQ(sim.StdoutLine(kPatience), link);
    TPort first(link);
    ASSERT_TRUE(first.IsOpen());
    ASSERT_FALSE(first.LinesUntil("ADC", kPatience).empty());

    // The open port is hung up, as when a USB adapter is pulled.
    first.LinesUntil("no such line", kPatience);
    // No line contains the text searched for, so the call ended by hang-up or by timeout, and this
    // tells which.
    EXPECT_TRUE(first.hungUp);

    const auto deadline = Clock::now() + kPatience;
    // The hang-up is seen while the device is still away for its 0.5 s, so the link has to be
    // awaited before it is opened again.
    while (!Exists(link) && Clock::now() < deadline)
        usleep(10000);
    ASSERT_TRUE(Exists(link));
    TPort second(link);
    ASSERT_TRUE(second.IsOpen());
    second.Write("DISCHARGE\r");
    const std::vector<std::string> lines = second.LinesUntil("DISCHARGE OK", kPatience);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "DISCHARGE OK");

    sim.Signal(SIGINT);
    EXPECT_TRUE(ExitedWith(sim.Wait(kPatience), 0));
    EXPECT_FALSE(Exists(link));
}

TEST_F(SimProcess, AReaderThatNeverReadsDoesNotBlockTheSimulator)
{
    TSimProcess sim(
        {"--link", link, "--speed", "50", "--flood", "1000000", "--duration", "30", "--quiet"});
    ASSERT_EQ(sim.StdoutLine(kPatience), link);
    TPort port(link);
    ASSERT_TRUE(port.IsOpen());
    // The simulator has filled what the pty holds for its reader (the line discipline's
    // 4 KiB), so it writes into a full pty from here on.
    const auto deadline = Clock::now() + kPatience;
    while (port.Waiting() < 4000 && Clock::now() < deadline)
        usleep(1000);
    ASSERT_GE(port.Waiting(), 4000u);
    // Leaving with 0 and removing the link shows that the simulator's loop still turns with the
    // pty full.
    sim.Signal(SIGTERM);
    EXPECT_TRUE(ExitedWith(sim.Wait(kPatience), 0));
    EXPECT_FALSE(Exists(link));
}

TEST_F(SimProcess, RefusesABadCommandLine)
{
    TSimProcess sim({"--link", link, "--speed", "fast"});
    // A bad command line gives 2, apart from the 1 of a run that is refused or fails.
    EXPECT_TRUE(ExitedWith(sim.Wait(kPatience), 2));
    EXPECT_FALSE(Exists(link));
    EXPECT_NE(sim.Stderr().find("--speed"), std::string::npos);
}

// The record of what was sent (--sent-log) as it stands: the simulator writes it out after
// every turn of its loop. A torn last line is left for the next read.
std::vector<nolvar::TJsonObject> ReadRecord(const std::string& path)
{
    std::ifstream file(path);
    std::vector<nolvar::TJsonObject> records;
    for (std::string line; std::getline(file, line);) {
        std::string error;
        // A line that does not parse is skipped. A file not there yet gives no records, so this
        // can be polled from the start.
        if (std::optional<nolvar::TJsonObject> object = nolvar::ParseJsonObject(line, error))
            records.push_back(std::move(*object));
    }
    return records;
}

std::string Text(const nolvar::TJsonObject& record, std::string_view key)
{
    const nolvar::TJsonValue* value = nolvar::FindJsonValue(record, key);
    return value != nullptr ? value->text : std::string();
}

double Number(const nolvar::TJsonObject& record, std::string_view key)
{
    const nolvar::TJsonValue* value = nolvar::FindJsonValue(record, key);
    // A missing key gives -1, which no expected value in these tests equals.
    return value != nullptr ? value->number : -1.0;
}

// The index of the first record of an event, or the number of records.
std::size_t Find(const std::vector<nolvar::TJsonObject>& records, std::string_view event)
{
    // With the number of records standing for "not found", an ASSERT_LT on the result also proves
    // that the event is there.
    return static_cast<std::size_t>(
        std::find_if(records.begin(), records.end(),
                     [&](const nolvar::TJsonObject& r) { return Text(r, "event") == event; }) -
        records.begin());
}

bool RecordHas(const std::string& path, std::string_view event)
{
    const std::vector<nolvar::TJsonObject> records = ReadRecord(path);
    return Find(records, event) < records.size();
}

TEST_F(SimProcess, FallsSilentWithThePortOpenThenSpeaksAgainAndRecordsEveryLineSent)
{
    const std::string record = dir.file("sent.jsonl");
    TSimProcess sim({"--link", link, "--speed", "20", "--seed", "7", "--silent-after", "1",
                     "--silent-for", "1.5", "--sent-log", record, "--duration", "30"});
    ASSERT_EQ(sim.StdoutLine(5s), link);
    TPort port(link);
    ASSERT_TRUE(port.IsOpen());
    std::vector<std::string> received;
    const auto deadline = Clock::now() + 10s;
    while (!RecordHas(record, "speaking") && !port.hungUp && Clock::now() < deadline) {
        // Reading in slices of 50 ms keeps the pty from filling up while the record is checked in
        // between.
        const std::vector<std::string> lines = port.LinesUntil("no such line", 50ms);
        received.insert(received.end(), lines.begin(), lines.end());
    }
    // Reads on past the "speaking" record, so that lines from after the spell are among those
    // compared.
    const std::vector<std::string> after = port.LinesUntil("UCMAX", 3s);
    received.insert(received.end(), after.begin(), after.end());
    EXPECT_FALSE(port.hungUp) << "a silent link keeps its port";
    sim.Signal(SIGTERM);
    ASSERT_TRUE(ExitedWith(sim.Wait(5s), 0)) << sim.Stderr();

    const std::vector<nolvar::TJsonObject> records = ReadRecord(record);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(Text(records.front(), "event"), "start");
    EXPECT_EQ(Text(records.back(), "event"), "stop");
    const std::size_t silent = Find(records, "silent");
    const std::size_t speaking = Find(records, "speaking");
    ASSERT_LT(silent, speaking);
    ASSERT_LT(speaking, records.size());
    EXPECT_EQ(Number(records[silent], "for_s"), 1.5);
    std::vector<std::string> sent;
    std::size_t sentBefore = 0;
    std::optional<double> firstAfter;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (Text(records[i], "event") != "sent")
            continue;
        EXPECT_FALSE(i > silent && i < speaking)
            << "sent while silent: " << Text(records[i], "line");
        EXPECT_EQ(Text(records[i], "bytes"), Text(records[i], "line") + "\r\n");
        sent.push_back(Text(records[i], "line"));
        if (i < silent)
            ++sentBefore;
        else if (!firstAfter)
            firstAfter = Number(records[i], "device_s");
    }
    // The port got exactly the recorded lines, in order, on both sides of the spell.
    ASSERT_GT(sentBefore, 0u);
    ASSERT_GT(received.size(), sentBefore);
    // The simulator may send more between the last read and the signal, so the received lines are
    // compared with the beginning of the sent ones.
    ASSERT_LE(received.size(), sent.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));

    // Silent for its 1.5 s while the device ran on: 30 device seconds at 20 times the pace.
    nolvar::TReceiveTime began;
    nolvar::TReceiveTime ended;
    ASSERT_TRUE(nolvar::ParseIsoTime(Text(records[silent], "time"), began));
    ASSERT_TRUE(nolvar::ParseIsoTime(Text(records[speaking], "time"), ended));
    // A little under the 1500 ms asked for, to leave room for the simulator's timing.
    EXPECT_GE(ended - began, 1400ms);
    ASSERT_TRUE(firstAfter.has_value());
    EXPECT_GE(*firstAfter - Number(records[silent], "device_s"), 29.0);
    EXPECT_NE(sim.Stderr().find("link silent for 1.5 s"), std::string::npos) << sim.Stderr();
}

TEST_F(SimProcess, ACommandIntoASilentLinkIsLost)
{
    const std::string record = dir.file("sent.jsonl");
    TSimProcess sim({"--link", link, "--speed", "20", "--silent-after", "0.5", "--silent-for", "3",
                     "--sent-log", record, "--duration", "30"});
    ASSERT_EQ(sim.StdoutLine(5s), link);
    TPort port(link);
    ASSERT_TRUE(port.IsOpen());
    auto deadline = Clock::now() + 5s;
    while (!RecordHas(record, "silent") && Clock::now() < deadline)
        usleep(10000);
    ASSERT_TRUE(RecordHas(record, "silent"));
    port.Write("LOADBATon\r");
    deadline = Clock::now() + 10s;
    // Reads and drops the lines from before the spell, so that the next ADC line was sent after
    // it.
    while (!RecordHas(record, "speaking") && Clock::now() < deadline)
        port.LinesUntil("no such line", 50ms);
    // The first supply line after the spell: the pump never started.
    const std::vector<std::string> lines = port.LinesUntil("ADC", 3s);
    sim.Signal(SIGTERM);
    ASSERT_TRUE(ExitedWith(sim.Wait(5s), 0));
    ASSERT_FALSE(lines.empty());
    unsigned battery = 0;
    unsigned pump = 0;
    ASSERT_EQ(std::sscanf(lines.back().c_str(), "ADC %u %u", &battery, &pump), 2) << lines.back();
    // With 0 V at 180 counts, the limit leaves 10 counts, about 0.02 V.
    EXPECT_LT(pump, 190u) << "the pump reads 6 V, 2632 counts, once charging";

    const std::vector<nolvar::TJsonObject> records = ReadRecord(record);
    const std::size_t command = Find(records, "command");
    ASSERT_LT(command, records.size());
    EXPECT_EQ(Text(records[command], "bytes"), "LOADBATon");
    EXPECT_TRUE(nolvar::FindJsonValue(records[command], "lost")->boolean);
    // The command was taken and dropped during the spell, not kept for later.
    EXPECT_LT(command, Find(records, "speaking"));
    for (const nolvar::TJsonObject& r : records)
        EXPECT_NE(Text(r, "line"), "LOADBAT on");
    EXPECT_NE(sim.Stderr().find("command \"LOADBATon\" lost"), std::string::npos) << sim.Stderr();
}

TEST_F(SimProcess, ARecordThatCannotBeWrittenFailsTheRun)
{
    // A full disk: the device goes on to the end, then the run fails.
    {
        // Opening /dev/full succeeds and writing to it fails, so the error shows only during the
        // run.
        TSimProcess sim({"--link", link, "--sent-log", "/dev/full", "--duration", "0.5"});
        EXPECT_TRUE(ExitedWith(sim.Wait(5s), 1));
        EXPECT_NE(sim.Stderr().find("No space left"), std::string::npos) << sim.Stderr();
        EXPECT_FALSE(Exists(link));
    }
    // A file that cannot be made: nothing starts.
    {
        // The directory "none" was never made. No duration is given either, so the run has to end
        // by itself.
        TSimProcess sim({"--link", link, "--sent-log", dir.file("none/sent.jsonl")});
        EXPECT_TRUE(ExitedWith(sim.Wait(5s), 1));
        EXPECT_NE(sim.Stderr().find("cannot write the sent log"), std::string::npos)
            << sim.Stderr();
        EXPECT_FALSE(Exists(link));
    }
}

TEST_F(SimProcess, TheLongProfileFliesItsSixHoursAndEnds)
{
    const std::string record = dir.file("sent.jsonl");
    // Six hours are 21600 device seconds, which take about 1.1 s at this speed. Without a duration
    // only the profile's end stops the run.
    TSimProcess sim(
        {"--link", link, "--profile", "long", "--speed", "20000", "--sent-log", record});
    ASSERT_EQ(sim.StdoutLine(5s), link);
    ASSERT_TRUE(ExitedWith(sim.Wait(20s), 0)) << sim.Stderr();
    EXPECT_FALSE(Exists(link));
    const std::string notes = sim.Stderr();
    std::size_t at = 0;
    for (const char* note :
         {"floating at 28000 m", "descending from", "landed", "the flight profile has ended"}) {
        // Each search starts where the previous note was found, so the notes must come in this
        // order.
        const std::size_t found = notes.find(note, at);
        ASSERT_NE(found, std::string::npos) << note << " in order in " << notes;
        at = found;
    }
    const std::vector<nolvar::TJsonObject> records = ReadRecord(record);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(Text(records.front(), "profile"), "long");
    EXPECT_EQ(Text(records.back(), "reason"), "profile ended");
    EXPECT_EQ(Number(records.back(), "device_s"), 21600.0);
}

} // namespace
