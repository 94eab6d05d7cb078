// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/DeviceText.h"

namespace nolvar {

namespace {

// Converts between UTF-16 window text and Latin-1 bytes, one code unit to one byte.
constexpr char16_t kSubstitute = 26;

} // namespace

std::string ToDeviceText(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        // U+00E9 stays byte 0xE9, while U+20AC becomes 26.
        bytes.push_back(static_cast<char>(code <= 0xff ? code : kSubstitute));
    }
    return bytes;
}

QString FromDeviceText(const std::string& bytes)
{
    // The explicit length keeps zero bytes inside the text.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace nolvar
