// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComPort.h"

#include "serial/ComSetupFrm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace nolvar {

namespace {

// What the device's termios must show for the values QSerialPort was asked for.
tcflag_t CharacterSize(QSerialPort::DataBits bits) noexcept
{
    switch (bits) {
    case QSerialPort::Data5:
        return CS5;
    case QSerialPort::Data6:
        return CS6;
    case QSerialPort::Data7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t ParityFlags(QSerialPort::Parity parity) noexcept
{
    switch (parity) {
    case QSerialPort::OddParity:
        return PARENB | PARODD;
    case QSerialPort::EvenParity:
        return PARENB;
    case QSerialPort::MarkParity:
        return PARENB | PARODD | CMSPAR;
    case QSerialPort::SpaceParity:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

} // namespace

TComPort::TComPort(QObject* parent)
    : QObject(parent), FPort(std::make_unique<QSerialPort>()), FReopenTimer(new QTimer(this))
{
    connect(FPort.get(), &QSerialPort::readyRead, this, &TComPort::handleReadyRead);
    connect(FPort.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { handleError(error); });
    FReopenTimer->setInterval(kReopenIntervalMs);
    connect(FReopenTimer, &QTimer::timeout, this, &TComPort::tryReopen);
}

TComPort::~TComPort()
{
    Close();
}

void TComPort::setSettings(const TComSettings& settings)
{
    FSettings = settings;
}

void TComPort::setPort(const QString& port)
{
    FSettings.Port = port;
}

void TComPort::setBaudRate(TBaudRate rate)
{
    FSettings.BaudRate = rate;
}

void TComPort::ShowSetupDialog(QWidget* parent)
{
    TComSetupFrm dialog(FSettings, parent);
    if (dialog.exec() == QDialog::Accepted) {
        setSettings(dialog.settings());
    }
}

void TComPort::Open()
{
    if (FPort->isOpen()) {
        return;
    }
    openDevice();
    FReopenTimer->stop();
    emit opened();
}

void TComPort::openDevice()
{
    const char* const step = "Unable to open com port";
    const QByteArray path = QFile::encodeName(FSettings.Port);

    // Lock the device itself: flock() holds for every path to it and, unlike TIOCEXCL,
    // also for root. The lock lives as long as this descriptor.
    FLockFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FLockFd < 0) {
        throw EComPort::Failed(step, errno);
    }
    const auto fail = [this, step](int code) {
        releaseDevice();
        throw EComPort::Failed(step, code);
    };
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
        fail(errno == EWOULDBLOCK ? EBUSY : errno);
    }
    // A serial device is a terminal; anything else fails here with the system's own code.
    termios tio{};
    if (::tcgetattr(FLockFd, &tio) != 0) {
        fail(errno);
    }

    FPort->setPortName(FSettings.Port);
    if (!FPort->open(QIODevice::ReadWrite)) {
        fail(SystemErrorCode(*FPort));
    }

    // Buffer sizes: Qt keeps at most this much unread; the kernel's queues are fixed.
    FPort->setReadBufferSize(kBufferSize);

    try {
        applyLineSettings();
        holdModemLinesOff();
    } catch (...) {
        releaseDevice();
        throw;
    }
    // Timeouts: reads return at once (the port is non-blocking and QSerialPort reads what is
    // there); WriteStr applies the write timeouts itself. No system call can fail here.
    FPort->clearError();
}

void TComPort::applyLineSettings()
{
    const char* const step = "SetCommState function failed";
    const auto check = [&](bool ok) {
        if (!ok) {
            throw EComPort::Failed(step, SystemErrorCode(*FPort));
        }
    };
    // The system has no 1.5 stop bits (QSerialPort would quietly keep 1).
    if (FSettings.StopBits == TStopBits::sbOne5StopBits) {
        throw EComPort::Failed(step, EINVAL);
    }
    const qint32 baudRate = EntryOf(FSettings.BaudRate).Rate;
    if (baudRate != 0) {
        check(FPort->setBaudRate(baudRate));
    }
    const QSerialPort::DataBits dataBits = EntryOf(FSettings.DataBits).Bits;
    const QSerialPort::Parity parity = EntryOf(FSettings.Parity).Parity;
    const QSerialPort::StopBits stopBits = EntryOf(FSettings.StopBits).Bits;
    const QSerialPort::FlowControl flow = FlowControlValue(FSettings.FlowControl);
    check(FPort->setDataBits(dataBits));
    check(FPort->setParity(parity));
    check(FPort->setStopBits(stopBits));
    check(FPort->setFlowControl(flow));

    // A device may keep other settings than asked without an error: pseudo-terminals are
    // always 8 bits without parity, and QSerialPort notices that only for some requests
    // (even parity, 6 and 7 data bits), not for others (odd, mark, space, 5 data bits).
    // Read the settings back, so every refused setting fails alike.
    termios tio{};
    if (::tcgetattr(static_cast<int>(FPort->handle()), &tio) != 0) {
        throw EComPort::Failed(step, errno);
    }
    // Without parity, the odd and mark/space flags mean nothing.
    const tcflag_t parityShown =
        (tio.c_cflag & PARENB) != 0 ? tio.c_cflag & (PARENB | PARODD | CMSPAR) : 0;
    const bool taken = (tio.c_cflag & CSIZE) == CharacterSize(dataBits) &&
                       parityShown == ParityFlags(parity) &&
                       ((tio.c_cflag & CSTOPB) != 0) == (stopBits == QSerialPort::TwoStop) &&
                       ((tio.c_cflag & CRTSCTS) != 0) == (flow == QSerialPort::HardwareControl) &&
                       ((tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF)) ==
                           (flow == QSerialPort::SoftwareControl);
    if (!taken) {
        throw EComPort::Failed(step, EINVAL);
    }
}

void TComPort::holdModemLinesOff()
{
    // A device without modem lines (a pseudo-terminal, some adapters) answers ENOTTY: there
    // is nothing to hold off, so that is no failure. RTS belongs to the handshake when that
    // is on.
    const int fd = static_cast<int>(FPort->handle());
    const auto setLine = [fd](int line, bool on) {
        if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) != 0 && errno != ENOTTY) {
            throw EComPort::Failed("SetCommState function failed", errno);
        }
    };
    const TComFlowControl& flags = FSettings.FlowControl;
    setLine(TIOCM_DTR, flags.ControlDTR == TDTRFlowControl::dtrEnable);
    if (FlowControlValue(flags) != QSerialPort::HardwareControl) {
        setLine(TIOCM_RTS, flags.ControlRTS == TRTSFlowControl::rtsEnable);
    }
}

void TComPort::releaseDevice() noexcept
{
    if (FPort->isOpen()) {
        FPort->clear(QSerialPort::AllDirections);
        FPort->close();
    }
    FPort->clearError();
    if (FLockFd >= 0) {
        ::close(FLockFd);
        FLockFd = -1;
    }
    FLinkLost = false;
}

void TComPort::Close() noexcept
{
    FReopenTimer->stop();
    releaseDevice();
}

bool TComPort::Connected() const noexcept
{
    return FPort->isOpen() && !FLinkLost;
}

bool TComPort::Reopening() const noexcept
{
    return FLinkLost || FReopenTimer->isActive();
}

void TComPort::WriteStr(std::string_view text)
{
    int code = EBADF;
    if (Connected()) {
        code = text.empty() ? 0 : writeAll(text);
    }
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    if (code == 0) {
        emit written(bytes, QString());
        return;
    }
    const EComPort error = EComPort::Failed("WriteFile function failed", code);
    emit written(bytes, QString::fromLatin1(error.what()));
    throw error;
}

// The write itself, on the port's own non-blocking descriptor: QSerialPort is not involved,
// so no received bytes are handled meanwhile (they wait for the event loop) and a failure
// keeps its errno. Returns 0 or the error code.
int TComPort::writeAll(std::string_view text)
{
    const int fd = static_cast<int>(FPort->handle());
    const qint64 timeoutMs =
        static_cast<qint64>(text.size()) * kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs;
    QElapsedTimer elapsed;
    elapsed.start();

    int code = 0;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            code = errno;
            break;
        }
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (left <= 0) {
            code = ETIMEDOUT;
            break;
        }
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            code = errno;
            break;
        }
    }
    if (code != 0) {
        // The rest must never go out later, when the device is listening again.
        ::tcflush(fd, TCOFLUSH);
    }
    return code;
}

void TComPort::handleReadyRead()
{
    if (!FPort->isOpen() || FLinkLost) {
        return;
    }
    const QByteArray bytes = FPort->readAll();
    if (!bytes.isEmpty()) {
        emit dataReceived(bytes);
    }
}

void TComPort::handleError(int error)
{
    // When the far end has gone, Qt 6.4 keeps reporting read errors from the still-enabled
    // notifier as fast as it can. Close once, from the event loop rather than from inside
    // QSerialPort's read handler.
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) {
        return;
    }
    if (FLinkLost || !FPort->isOpen()) {
        return;
    }
    FLinkLost = true;
    const QString reason = QStringLiteral("%1: %2").arg(
        FSettings.Port, error == QSerialPort::ResourceError ? QStringLiteral("device disappeared")
                                                            : QStringLiteral("read error"));
    QMetaObject::invokeMethod(
        this, [this, reason] { loseLink(reason); }, Qt::QueuedConnection);
}

void TComPort::loseLink(const QString& reason)
{
    if (!FLinkLost) {
        return; // closed meanwhile
    }
    releaseDevice();
    FReopenTimer->start();
    emit linkLost(reason);
}

void TComPort::tryReopen()
{
    if (!QFileInfo::exists(FSettings.Port)) {
        return;
    }
    try {
        openDevice();
    } catch (const EComPort&) {
        return; // still busy or not ready; try again at the next tick
    }
    FReopenTimer->stop();
    emit opened();
    emit linkRestored();
}

} // namespace nolvar
