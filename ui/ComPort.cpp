#include "ComPort.h"

#include "ComSetupFrm.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace nolvar {

namespace {

constexpr int kHighestErrno = 150;

std::string Message(const char* text, int code)
{
    if (code == 0) {
        return text;
    }
    return std::string(text) + " (Error: " + std::to_string(code) + ")";
}

// QSerialPort reports system errors as the strerror() text of errno; turn that text back
// into the code. Its own errors without a system code map onto the nearest errno, or 0.
int SystemErrorCode(const QSerialPort& port)
{
    // A read that ends because the far end has gone returns 0 bytes without setting errno:
    // Qt 6.4 then reports a ReadError with whatever text errno happened to hold.
    if (port.error() == QSerialPort::ReadError || port.error() == QSerialPort::ResourceError) {
        return EIO;
    }
    const QString text = port.errorString();
    for (int code = 1; code <= kHighestErrno; ++code) {
        if (text == QString::fromLocal8Bit(std::strerror(code))) {
            return code;
        }
    }
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::WriteError:
        return EIO;
    case QSerialPort::TimeoutError:
        return ETIMEDOUT;
    default:
        return 0;
    }
}

} // namespace

EComPort::EComPort(const std::string& message, int code) : std::runtime_error(message), FCode(code)
{}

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
    const QByteArray path = QFile::encodeName(FSettings.Port);

    // Lock the device itself: flock() holds for every path to it and, unlike TIOCEXCL,
    // also for root. The lock lives as long as this descriptor.
    FLockFd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FLockFd < 0) {
        const int code = errno;
        throw EComPort(Message("Unable to open com port", code), code);
    }
    if (::flock(FLockFd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno == EWOULDBLOCK ? EBUSY : errno;
        releaseDevice();
        throw EComPort(Message("Unable to open com port", code), code);
    }

    FPort->setPortName(FSettings.Port);
    if (!FPort->open(QIODevice::ReadWrite)) {
        const int code = SystemErrorCode(*FPort);
        releaseDevice();
        throw EComPort(Message("Unable to open com port", code), code);
    }

    // Buffer sizes: Qt keeps at most this much unread; the kernel's queues are fixed.
    FPort->setReadBufferSize(kBufferSize);

    try {
        applyLineSettings();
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
    const auto fail = [](int code) {
        throw EComPort(Message("SetCommState function failed", code), code);
    };
    const auto check = [&](bool ok) {
        if (!ok) {
            fail(SystemErrorCode(*FPort));
        }
    };
    // The system has no 1.5 stop bits (QSerialPort would quietly keep 1).
    if (FSettings.StopBits == TStopBits::sbOne5StopBits) {
        fail(EINVAL);
    }
    const qint32 baudRate = EntryOf(FSettings.BaudRate).Rate;
    if (baudRate != 0) {
        check(FPort->setBaudRate(baudRate));
    }
    check(FPort->setDataBits(EntryOf(FSettings.DataBits).Bits));
    check(FPort->setParity(EntryOf(FSettings.Parity).Parity));
    check(FPort->setStopBits(EntryOf(FSettings.StopBits).Bits));
    const QSerialPort::FlowControl flow = FlowControlValue(FSettings.FlowControl);
    check(FPort->setFlowControl(flow));

    // A device may keep other settings than asked without an error: pseudo-terminals are
    // always 8 bits without parity, and QSerialPort notices that only for some requests
    // (even parity, 6 and 7 data bits), not for others (odd, mark, space, 5 data bits).
    // Read the settings back, so every refused setting fails alike.
    termios tio{};
    if (::tcgetattr(static_cast<int>(FPort->handle()), &tio) != 0) {
        const int code = errno;
        fail(code);
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    const tcflag_t parityFlags = tio.c_cflag & (PARENB | PARODD | CMSPAR);
    tcflag_t wantParity = 0;
    switch (FSettings.Parity) {
    case TParityBits::prNone:
        wantParity = parityFlags & ~static_cast<tcflag_t>(PARENB);
        break;
    case TParityBits::prOdd:
        wantParity = PARENB | PARODD;
        break;
    case TParityBits::prEven:
        wantParity = PARENB;
        break;
    case TParityBits::prMark:
        wantParity = PARENB | PARODD | CMSPAR;
        break;
    case TParityBits::prSpace:
        wantParity = PARENB | CMSPAR;
        break;
    }
    const bool taken =
        (tio.c_cflag & CSIZE) == kSizes[static_cast<int>(FSettings.DataBits)] &&
        parityFlags == wantParity &&
        ((tio.c_cflag & CSTOPB) != 0) == (FSettings.StopBits == TStopBits::sbTwoStopBits) &&
        ((tio.c_cflag & CRTSCTS) != 0) == (flow == QSerialPort::HardwareControl) &&
        ((tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF)) ==
            (flow == QSerialPort::SoftwareControl);
    if (!taken) {
        fail(EINVAL);
    }

    // Modem lines. A device without them (a pseudo-terminal, some adapters) answers ENOTTY:
    // there is nothing to hold off, so that is no failure.
    const auto setLine = [&](bool ok) {
        if (!ok && SystemErrorCode(*FPort) != ENOTTY) {
            fail(SystemErrorCode(*FPort));
        }
        FPort->clearError();
    };
    setLine(FPort->setDataTerminalReady(FSettings.FlowControl.ControlDTR ==
                                        TDTRFlowControl::dtrEnable));
    if (flow != QSerialPort::HardwareControl) {
        setLine(FPort->setRequestToSend(FSettings.FlowControl.ControlRTS ==
                                        TRTSFlowControl::rtsEnable));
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
    FReadDeferred = false;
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

void TComPort::WriteStr(std::string_view text)
{
    const auto fail = [](int code) {
        throw EComPort(Message("WriteFile function failed", code), code);
    };
    if (!Connected()) {
        fail(EBADF);
    }
    if (text.empty()) {
        return;
    }

    const auto size = static_cast<qint64>(text.size());
    const qint64 timeoutMs = size * kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs;
    QElapsedTimer elapsed;
    elapsed.start();

    FWriting = true;
    int code = 0;
    if (FPort->write(text.data(), size) != size) {
        code = SystemErrorCode(*FPort);
    } else {
        while (FPort->bytesToWrite() > 0) {
            const qint64 left = timeoutMs - elapsed.elapsed();
            if (left <= 0) {
                code = ETIMEDOUT;
                break;
            }
            if (!FPort->waitForBytesWritten(static_cast<int>(left)) && FPort->bytesToWrite() > 0) {
                code = FPort->error() == QSerialPort::TimeoutError ? ETIMEDOUT
                                                                   : SystemErrorCode(*FPort);
                if (code == 0) {
                    code = EIO;
                }
                break;
            }
        }
    }
    FWriting = false;

    if (code != 0 && FPort->isOpen()) {
        // The rest must never go out later, when the device is listening again.
        FPort->clear(QSerialPort::Output);
        FPort->clearError();
    }
    if (FReadDeferred || (FPort->isOpen() && FPort->bytesAvailable() > 0)) {
        FReadDeferred = false;
        QMetaObject::invokeMethod(this, &TComPort::handleReadyRead, Qt::QueuedConnection);
    }
    if (code != 0) {
        fail(code);
    }
}

void TComPort::handleReadyRead()
{
    if (FWriting) {
        // waitForBytesWritten also reads; the lines are handled when the write is done.
        FReadDeferred = true;
        return;
    }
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
