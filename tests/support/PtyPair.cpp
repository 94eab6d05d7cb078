// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyPair.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <sys/ioctl.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace nolvar::test {

namespace {

using Clock = std::chrono::steady_clock;

// Call it directly after the failed call, before anything else can change errno.
[[noreturn]] void ThrowErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd, const char* what)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        ThrowErrno(what);
    ::cfmakeraw(&tio);
    // A blocking read waits for at least one byte, then returns what is there, without a timer.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        ThrowErrno(what);
}

// Never negative, because poll takes a negative timeout as "wait for ever". Fractions are cut off:
// 0.7 ms left counts as 0, i.e. expired.
int RemainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

TPtyPair::TPtyPair()
{
    char name[256] = {};
    if (::openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0)
        ThrowErrno("openpty");
    FSlavePath = name;
    // From here on both descriptors are open and the destructor will not run on a throw, so they
    // are closed by hand.
    try {
        MakeRaw(FSlave, "tcsetattr (slave)");
        MakeRaw(FMaster, "tcsetattr (master)");
        // Non-blocking mode makes a full or empty queue show up as EAGAIN, which lets write() and
        // readUntil() keep their deadlines with poll.
        const int flags = ::fcntl(FMaster, F_GETFL);
        if (flags < 0 || ::fcntl(FMaster, F_SETFL, flags | O_NONBLOCK) != 0)
            ThrowErrno("fcntl (master)");
        ::fcntl(FMaster, F_SETFD, FD_CLOEXEC);
        ::fcntl(FSlave, F_SETFD, FD_CLOEXEC);
    } catch (...) {
        closeSlave();
        closeMaster();
        throw;
    }
}

TPtyPair::~TPtyPair()
{
    closeSlave();
    closeMaster();
}

void TPtyPair::write(std::string_view bytes)
{
    if (FMaster < 0)
        throw std::system_error(EBADF, std::generic_category(), "write (master closed)");
    // One deadline covers the whole text, however many partial writes it takes.
    const auto deadline = Clock::now() + kPatience;
    while (!bytes.empty()) {
        const ssize_t n = ::write(FMaster, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            ThrowErrno("write (master)");
        // The queue is full: wait for room, for no longer than what is left of the deadline. A
        // poll interrupted by a signal returns -1 and just goes round the loop again.
        pollfd pfd{FMaster, POLLOUT, 0};
        const int left = RemainingMs(deadline);
        if (left == 0 || ::poll(&pfd, 1, left) == 0)
            throw std::system_error(ETIMEDOUT, std::generic_category(), "write (master)");
    }
}

// The predicate is asked before each read, first with an empty string; a null one means reading
// until the time is up. A closed master ends the loop with what has been read so far.
std::string TPtyPair::readUntil(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds timeout)
{
    std::string got;
    const auto deadline = Clock::now() + timeout;
    while (FMaster >= 0 && !(done && done(got))) {
        char buf[4096];
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: nothing yet. EIO: nobody holds the slave open (yet); wait as well.
        if (n < 0 && errno != EAGAIN && errno != EIO)
            ThrowErrno("read (master)");
        // The clock is looked at only when a read found nothing, so a timeout of 0 still collects
        // everything queued, which readQueued() relies on.
        const int left = RemainingMs(deadline);
        if (left == 0)
            break;
        pollfd pfd{FMaster, POLLIN, 0};
        // After POLLHUP (no slave open) poll returns at once; sleep a little instead.
        const int ready = ::poll(&pfd, 1, left < 10 ? left : 10);
        // Woken by a hang-up and not by data: without this pause the loop would spin until the
        // slave is opened or time runs out.
        if (ready > 0 && (pfd.revents & POLLIN) == 0)
            ::usleep(1000);
    }
    return got;
}

std::string TPtyPair::readFor(std::chrono::milliseconds duration)
{
    return readUntil(nullptr, duration);
}

// May return more than count, since a read takes up to 4096 bytes: with 8 bytes queued, asking for
// 5 returns all 8.
std::string TPtyPair::readCount(std::size_t count, std::chrono::milliseconds timeout)
{
    return readUntil([count](const std::string& got) { return got.size() >= count; }, timeout);
}

std::size_t TPtyPair::fillSlaveOutput(char filler)
{
    if (FSlave < 0)
        throw std::system_error(EBADF, std::generic_category(), "fill (slave closed)");
    // The flag belongs to this open of the slave, so a program that opened the device by its path
    // keeps its own blocking mode. The old flags are put back on both ways out.
    const int flags = ::fcntl(FSlave, F_GETFL);
    if (flags < 0 || ::fcntl(FSlave, F_SETFL, flags | O_NONBLOCK) != 0)
        ThrowErrno("fcntl (slave)");
    std::string chunk(256, filler);
    std::size_t total = 0;
    // The kernel moves bytes on to the master's queue in the background: stop only when
    // the queue stays full for a while.
    for (int quiet = 0; quiet < 20;) {
        const ssize_t n = ::write(FSlave, chunk.data(), chunk.size());
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            // Progress starts the count afresh: only 20 failed writes in a row, about 1 ms apart,
            // mean that the queue is full.
            quiet = 0;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            ++quiet;
            ::usleep(1000);
        } else {
            // Saved first, because restoring the flags may overwrite errno.
            const int err = errno;
            ::fcntl(FSlave, F_SETFL, flags);
            throw std::system_error(err, std::generic_category(), "fill (slave)");
        }
    }
    ::fcntl(FSlave, F_SETFL, flags);
    return total;
}

std::size_t TPtyPair::inputWaiting() const
{
    int waiting = 0;
    if (FSlave < 0 || ::ioctl(FSlave, FIONREAD, &waiting) != 0)
        throw std::system_error(FSlave < 0 ? EBADF : errno, std::generic_category(),
                                "FIONREAD (slave)");
    return static_cast<std::size_t>(waiting);
}

// The -1 makes a second call harmless, where closing the old number again could hit an unrelated
// file that has since received it. It also tells write() and readUntil() that the device is gone.
void TPtyPair::closeMaster() noexcept
{
    if (FMaster >= 0) {
        ::close(FMaster);
        FMaster = -1;
    }
}

void TPtyPair::closeSlave() noexcept
{
    if (FSlave >= 0) {
        ::close(FSlave);
        FSlave = -1;
    }
}

// A temporary link left by an interrupted run would make symlink fail with EEXIST, so it is
// removed first; it is no error if there is none.
void MakeSymlink(const std::string& target, const std::string& linkPath)
{
    // Build the new link beside the old one and rename it over, so the path never goes
    // missing in between.
    const std::string temp = linkPath + ".new";
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        ThrowErrno("symlink");
    if (::rename(temp.c_str(), linkPath.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::system_error(err, std::generic_category(), "rename");
    }
}

TTempDir::TTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. With TMPDIR=/var/tmp the pattern is
    // /var/tmp/nolvar-test-XXXXXX, and mkdtemp replaces the X's in place, which is why it needs a
    // writable string.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nolvar-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        ThrowErrno("mkdtemp");
    FPath = pattern;
}

// Errors are ignored, as a destructor should not throw. A subdirectory cannot be unlinked, so it
// would keep the folder from being removed.
TTempDir::~TTempDir()
{
    if (DIR* dir = ::opendir(FPath.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink(file(name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(FPath.c_str());
}

// The link appears only once the pair is open and raw, so whoever finds it can use the device at
// once. Destroying the device leaves the link dangling until another call with the same path
// replaces it.
std::unique_ptr<TPtyPair> PlugIn(const std::string& linkPath)
{
    auto device = std::make_unique<TPtyPair>();
    MakeSymlink(device->slavePath(), linkPath);
    return device;
}

} // namespace nolvar::test
