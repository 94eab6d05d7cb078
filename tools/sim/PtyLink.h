// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace nolvar::sim {

// The simulator's end of the wire: a pseudo-terminal whose slave is reachable under a fixed
// path (a symbolic link), so the program finds the device at the same place after every
// replug. Both ends are raw; the master is non-blocking.
class TPtyLink
{
public:
    explicit TPtyLink(std::string linkPath);
    ~TPtyLink();
    TPtyLink(const TPtyLink&) = delete;
    TPtyLink& operator=(const TPtyLink&) = delete;

    // Throws std::runtime_error when the link path exists and is not a symbolic link
    // (nothing is touched then). Any symbolic link there may be replaced.
    void CheckLinkPath() const;

    // Opens a new pseudo-terminal and points the link at its slave, replacing an existing
    // symbolic link. Throws std::runtime_error or std::system_error on failure,
    // with nothing left open.
    void Open();

    // Closes the pseudo-terminal (every open slave descriptor is hung up) and removes the
    // link if it still points to this slave. Idempotent.
    void Close() noexcept;

    bool IsOpen() const noexcept { return FMaster >= 0; }
    int Master() const noexcept { return FMaster; }
    const std::string& SlavePath() const noexcept { return FSlavePath; }
    const std::string& LinkPath() const noexcept { return FLinkPath; }

    // True while somebody has the slave open (the master is not hung up).
    bool ReaderPresent() const noexcept;

private:
    std::string FLinkPath;
    std::string FSlavePath;
    int FMaster = -1;
};

} // namespace nolvar::sim
