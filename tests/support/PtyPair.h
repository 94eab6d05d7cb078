// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pseudo-terminal pairs for tests: the slave is the "serial device" the program opens by
// path, the master is the far end (the cutter). Plain POSIX, no Qt.
//
// Both ends are raw (cfmakeraw: no echo, no CR/LF translation, 8 bits); the master is
// non-blocking. Closing the master makes the device disappear: every open slave descriptor
// is hung up, as when a USB adapter is unplugged.

#include "Patience.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nolvar::test {

class TPtyPair
{
public:
    // Opens a new pair. Throws std::system_error when the system refuses.
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    // The device path of the slave, e.g. "/dev/pts/3".
    const std::string& slavePath() const noexcept { return FSlavePath; }
    // The master descriptor; -1 after closeMaster().
    int masterFd() const noexcept { return FMaster; }
    bool masterOpen() const noexcept { return FMaster >= 0; }

    // Writes all bytes to the master (they arrive on the slave, i.e. at the program).
    // Throws std::system_error on failure or when the bytes cannot go out within kPatience.
    void write(std::string_view bytes);

    // Reads from the master what the program wrote, for exactly `duration` (returns early
    // only when the master is gone).
    std::string readFor(std::chrono::milliseconds duration);
    // Reads until `done(bytesSoFar)` is true or the timeout runs out; returns what was read.
    std::string readUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds timeout);
    // Reads everything the program has written so far and returns at once: a read that finds
    // nothing makes the kernel first hand over what it still holds on its way, so bytes a
    // write has put with the system are all there.
    std::string readQueued() { return readFor(std::chrono::milliseconds(0)); }
    // Reads until `count` bytes have arrived or the timeout runs out.
    std::string readCount(std::size_t count, std::chrono::milliseconds timeout);

    // Closes the master: the device disappears. Idempotent.
    void closeMaster() noexcept;

    // Writes `filler` bytes through the pair's own slave descriptor until the pty's queue
    // toward the master is full (about 16 KiB on Linux), so that a program's writes to the
    // device stall until the master reads. Returns the number of bytes written. Throws
    // std::system_error when the pair holds no slave descriptor.
    std::size_t fillSlaveOutput(char filler = 'x');

    // Bytes written to the master that no reader of the slave has taken yet (FIONREAD on
    // the pair's own slave descriptor). Bytes still on their way inside the kernel do not
    // count yet: wait for a number to be reached, not for 0. Throws std::system_error when
    // the pair holds no slave descriptor.
    std::size_t inputWaiting() const;

    // Drops the slave descriptor the pair holds itself. The pair keeps one so that the
    // pty's settings and written bytes persist while nobody else has the device open.
    void closeSlave() noexcept;

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
};

// Makes (or replaces) a symbolic link at `linkPath` pointing to `target`. Throws
// std::system_error on failure.
void MakeSymlink(const std::string& target, const std::string& linkPath);

// A new device that shows up under linkPath, as an adapter does with its
// /dev/serial/by-id link.
std::unique_ptr<TPtyPair> PlugIn(const std::string& linkPath);

// A fresh, empty directory under the system's temporary folder, removed with its contents
// (one level) when the object goes.
class TTempDir
{
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& path() const noexcept { return FPath; }
    std::string file(std::string_view name) const { return FPath + "/" + std::string(name); }

private:
    std::string FPath;
};

} // namespace nolvar::test
