// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The errors of the serial link and the system error codes their messages carry.

#include <stdexcept>
#include <string>

class QSerialPort;

namespace nolvar {

// A port operation failed. what() is the message the operator sees, e.g.
// "Unable to open com port (Error: 2)" or "WriteFile function failed (Error: 11)".
class EComPort : public std::runtime_error
{
public:
    EComPort(const std::string& message, int code);
    // "<step> (Error: <code>)", or the step alone when code is 0.
    static EComPort Failed(const char* step, int code);

    int code() const noexcept { return FCode; } // operating-system error code, 0 if none

private:
    int FCode;
};

// The operating-system error code behind the last error of a QSerialPort, for the failures
// whose system call only Qt saw. Qt keeps no code, only a text: the locale's strerror() text
// for most codes, an English text of its own for a few (ENOENT, EACCES, EMFILE, ENOSPC). Both
// are matched, so the code is the same in any locale. A read error or a vanished device is
// EIO; Qt's own errors without a system code map onto the nearest code, or 0.
int SystemErrorCode(const QSerialPort& port);

} // namespace nolvar
