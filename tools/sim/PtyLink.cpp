// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyLink.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nolvar::sim {

namespace {

// Creates a raw pseudo-terminal pair and publishes its slave under a fixed symbolic link. Open
// first closes an earlier pair, and sets FSlavePath and FMaster only once the link exists; Close
// needs both to undo the work. A negative FMaster means closed, which Close and ReaderPresent test
// before they touch the descriptor.
[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd, const char* what)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        ThrowErrno(std::string("tcgetattr ") + what);
    cfmakeraw(&tio);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        ThrowErrno(std::string("tcsetattr ") + what);
}

std::string ReadLink(const std::string& path)
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error, so a full buffer counts as a failure and gives
    // the empty string too.
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

} // namespace

TPtyLink::TPtyLink(std::string linkPath) : FLinkPath(std::move(linkPath)) {}

TPtyLink::~TPtyLink()
{
    Close();
}

void TPtyLink::CheckLinkPath() const
{
    struct stat st
    {};
    // lstat looks at the link itself, so one whose target is gone is still seen as a link. A path
    // that does not exist is fine.
    if (lstat(FLinkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw std::runtime_error(FLinkPath + " exists and is not a symbolic link");
    } else if (errno != ENOENT) {
        ThrowErrno("lstat " + FLinkPath);
    }
}

void TPtyLink::Open()
{
    Close();
    CheckLinkPath();
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        ThrowErrno("openpty");
    try {
        MakeRaw(slave, "slave");
        MakeRaw(master, "master");
        const int flags = fcntl(master, F_GETFL);
        // O_NONBLOCK is added to the flags already set, and FD_CLOEXEC keeps the master out of
        // programs started by exec.
        if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0 ||
            fcntl(master, F_SETFD, FD_CLOEXEC) != 0)
            ThrowErrno("fcntl master");
        const char* name = ttyname(slave);
        if (name == nullptr)
            ThrowErrno("ttyname");
        // ttyname returns storage that a later call may overwrite, so the name is copied.
        const std::string slavePath = name;
        // The slave's settings stay with the pair; without our descriptor the master
        // reports a hang-up whenever nobody else has the slave open.
        close(slave);
        // Tells the handler below that the slave is closed already, so its number is not closed
        // twice.
        slave = -1;

        // Remove a symbolic link in the way, then create ours; symlink() never replaces
        // what may have appeared in between.
        struct stat st
        {};
        if (lstat(FLinkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            unlink(FLinkPath.c_str());
        if (symlink(slavePath.c_str(), FLinkPath.c_str()) != 0)
            ThrowErrno("symlink " + FLinkPath);
        FSlavePath = slavePath;
        FMaster = master;
    } catch (...) {
        if (slave >= 0)
            close(slave);
        close(master);
        throw;
    }
}

void TPtyLink::Close() noexcept
{
    if (FMaster < 0)
        return;
    // The link may have been pointed elsewhere since; only our own is removed. The comparison
    // needs FSlavePath, so it comes before the clearing below.
    if (ReadLink(FLinkPath) == FSlavePath)
        unlink(FLinkPath.c_str());
    close(FMaster);
    FMaster = -1;
    FSlavePath.clear();
}

bool TPtyLink::ReaderPresent() const noexcept
{
    if (FMaster < 0)
        return false;
    // With no events asked for, poll still reports hang-ups and errors; the timeout of 0 makes it
    // return at once.
    pollfd pfd{FMaster, 0, 0};
    if (poll(&pfd, 1, 0) < 0)
        return false;
    return (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

} // namespace nolvar::sim
