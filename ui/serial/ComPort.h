// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The serial link: the port, its settings (ComPortSettings.h), its errors (ComPortError.h)
// and its setup dialog (ComSetupFrm.h).
//
// TComPort is the only class that touches QSerialPort. It opens the device once with the
// settings it holds, hands every received batch of bytes to the window thread through
// dataReceived (TComDataPacket cuts them into lines), and writes commands with WriteStr,
// blocking until the bytes are with the system or the write timeouts have run out.
// When the device disappears while open, the port closes itself at once, says so with
// linkLost, watches for the same device path to come back and reopens it with the same
// settings (linkRestored).
//
// Port names are device paths ("/dev/ttyUSB0", "/dev/serial/by-id/...", a pty's slave);
// QSerialPort takes them as they are.

#include "serial/ComPortError.h"
#include "serial/ComPortSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <string_view>

class QSerialPort;
class QTimer;
class QWidget;

namespace nolvar {

class TComPort : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kWriteTimeoutPerByteMs = 100;
    static constexpr int kWriteTimeoutConstantMs = 1000;

    static constexpr int kReopenIntervalMs = 500;

    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override; // closes the port

    const TComSettings& settings() const noexcept { return FSettings; }
    // Stored; takes effect at the next Open. brCustom leaves the device's rate as the
    // device driver has it (QSerialPort opens at 9600).
    void setSettings(const TComSettings& settings);
    void setPort(const QString& port);
    void setBaudRate(TBaudRate rate);

    // Shows the setup dialog modally; "OK" applies its six choices, "Cancel" nothing.
    void ShowSetupDialog(QWidget* parent = nullptr);

    // Opens the named device with all settings, exclusive access, 1024-byte buffers, DTR
    // and RTS off. Throws EComPort ("Unable to open com port", "SetupComm function
    // failed", "SetCommState function failed", "SetCommTimeouts failed", each followed by
    // " (Error: %d)" when the system gives a code); the port then stays closed. Does
    // nothing on an open port.
    //
    // Exclusive access: besides QSerialPort's lock file (per path) and TIOCEXCL (which
    // does not bind root), the device itself is locked with flock(), so a second opener
    // through any path or link to the same device fails with "Unable to open com port
    // (Error: 16)" (EBUSY). The line settings are read back after setting them: one the
    // device did not take (pseudo-terminals are always 8 bits without parity; the system has
    // no 1.5 stop bits) fails the open with "SetCommState function failed (Error: 22)".
    // DTR and RTS are only held off where the device has modem lines. On success emits
    // opened().
    void Open();
    // Discards unread input and unsent output and releases the device; stops watching for
    // a lost device to return. Does nothing on a closed port.
    void Close() noexcept;
    bool Connected() const noexcept;
    // The device was lost and the port opens it again when it returns (until Close).
    bool Reopening() const noexcept;

    // Writes text (one byte per character) in one write and returns when the bytes are
    // with the system. Throws EComPort "WriteFile function failed (Error: %d)" when the
    // write fails (the code is the write's errno) or does not complete within 100 ms per
    // byte plus 1000 ms (the code is then ETIMEDOUT, 110); the unsent rest is then
    // discarded, so a failed command never reaches the device later. An empty text writes
    // nothing. On a closed port it throws the same error with EBADF (9). Bytes received
    // meanwhile are handed on after the write, never from inside it. Every call ends with
    // written(), on success and before an error is thrown.
    void WriteStr(std::string_view text);

signals:
    // Bytes received, in order, on the window thread.
    void dataReceived(const QByteArray& bytes);
    // The port has been opened (at start-up, or again after the device came back).
    void opened();
    // The device disappeared while open; the port is closed and watching for its return.
    void linkLost(const QString& reason);
    // The device came back and the port is open again with the same settings.
    void linkRestored();
    // A WriteStr has ended: the bytes it was given and, when it failed, the message of the
    // EComPort it throws (empty on success). Emitted on the window thread from inside
    // WriteStr, so a receiver must not throw.
    void written(const QByteArray& bytes, const QString& error);

private:
    void openDevice();
    void applyLineSettings();
    void holdModemLinesOff();
    void releaseDevice() noexcept;
    int writeAll(std::string_view text);
    void handleReadyRead();
    void handleError(int error);
    void loseLink(const QString& reason);
    void tryReopen();

    TComSettings FSettings;
    std::unique_ptr<QSerialPort> FPort;
    QTimer* FReopenTimer = nullptr;
    int FLockFd = -1;       // our own descriptor of the device, holding its flock
    bool FLinkLost = false; // a lost device was seen; the port is about to close
};

} // namespace nolvar
