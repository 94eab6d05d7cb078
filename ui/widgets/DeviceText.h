// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The conversion between window text and the bytes of the serial line.

#include <QString>

#include <string>

namespace nolvar {

// Window text to serial-line bytes, one byte per character. A character beyond Latin-1
// becomes the control character SUB (26), which every command builder refuses, so it can
// never turn into a different printable byte on the wire.
std::string ToDeviceText(const QString& text);
// Serial-line bytes to window text: each byte is the Latin-1 character of its code.
QString FromDeviceText(const std::string& bytes);

} // namespace nolvar
