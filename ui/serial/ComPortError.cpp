// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComPortError.h"

#include <QSerialPort>

#include <cerrno>
#include <cstring>
#include <locale.h>

namespace nolvar {

namespace {

constexpr int kHighestErrno = 150;

// The system error code whose text is `text`, in the current locale or untranslated; 0 if
// none.
int CodeOfText(const QString& text)
{
    static const locale_t untranslated = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    for (int code = 1; code <= kHighestErrno; ++code) {
        if (text == QString::fromLocal8Bit(std::strerror(code))) {
            return code;
        }
        if (untranslated != locale_t{} &&
            text == QString::fromLocal8Bit(::strerror_l(code, untranslated))) {
            return code;
        }
    }
    return 0;
}

} // namespace

EComPort::EComPort(const std::string& message, int code) : std::runtime_error(message), FCode(code)
{}

EComPort EComPort::Failed(const char* step, int code)
{
    if (code == 0) {
        return EComPort(step, 0);
    }
    return EComPort(std::string(step) + " (Error: " + std::to_string(code) + ")", code);
}

int SystemErrorCode(const QSerialPort& port)
{
    // A read that ends because the far end has gone returns 0 bytes without setting errno:
    // Qt 6.4 then reports a ReadError with whatever text errno happened to hold.
    if (port.error() == QSerialPort::ReadError || port.error() == QSerialPort::ResourceError) {
        return EIO;
    }
    if (const int code = CodeOfText(port.errorString()); code != 0) {
        return code;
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

} // namespace nolvar
