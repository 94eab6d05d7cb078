// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed-point texts of any long double against the rules every text relies on.

#include "device/SysUtils.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Takes a long double, a width and a precision from the front of the input, formats the value with
// nolvar::Format and aborts when the text breaks a rule on length, separator, blanks or sign.
// Inputs that are too short and values that are not finite are passed over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(long double) + 2) {
        return 0;
    }
    long double value = 0;
    std::memcpy(&value, data, sizeof value);
    if (!std::isfinite(value)) {
        return 0;
    }
    const int width = data[sizeof value] % 10;
    const int precision = data[sizeof value + 1] % 10;
    // The top bit of the precision byte picks the separator: 0x83 is 131, so precision 1 with a
    // comma.
    const char separator = (data[sizeof value + 1] & 0x80) != 0 ? ',' : '.';

    const std::string pattern = "%" + std::to_string(width) + "." + std::to_string(precision) + "f";
    const std::string text = nolvar::Format(pattern, {value}, separator);

    if (text.size() < static_cast<std::size_t>(width)) {
        std::abort();
    }
    const std::size_t separatorAt = text.find(separator);
    if ((precision == 0) != (separatorAt == std::string::npos)) {
        std::abort();
    }
    // Exactly precision digits follow the separator: "12.345" has it at 2, and 6 - 2 - 1 = 3.
    if (precision > 0 && text.size() - separatorAt - 1 != static_cast<std::size_t>(precision)) {
        std::abort();
    }
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos ||
        (first > 0 && text.size() > static_cast<std::size_t>(width))) {
        std::abort(); // blanks only pad to the width
    }
    // No minus sign before a zero.
    if (text[first] == '-' && text.find_first_of("123456789", first) == std::string::npos) {
        std::abort();
    }
    return 0;
}
