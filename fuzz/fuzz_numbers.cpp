// SPDX-License-Identifier: GPL-3.0-or-later
// The integer and floating-point formats against reference readings of the same text.

#include "device/SysUtils.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Decimal integers only: optional blanks, optional sign, digits.
bool referenceDecimal(const std::string& text, std::int32_t& value)
{
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) {
        return false;
    }
    // The sign's position is kept because strtoll has to read the sign along with the digits.
    const std::size_t sign = i;
    if (text[i] == '+' || text[i] == '-') {
        ++i;
    }
    // A lone "+" leaves i at the end and fails. Trailing blanks or letters fail too, where strtoll
    // would just stop before them.
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos) {
        return false;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would turn
    // down a good number.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str() + sign, nullptr, 10);
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::int32_t value = 0;
    const bool parsed = nolvar::TryStrToInt(text, value);
    std::int32_t expected = 0;
    const bool decimal = text.find_first_of("$xX") == std::string::npos;
    // The order matters: referenceDecimal fills expected before the values are compared, and they
    // are compared only if both readings succeeded. Texts with a NUL, '$', 'x' or 'X' are not held
    // against the reference.
    if (decimal && text.find('\0') == std::string::npos &&
        (parsed != referenceDecimal(text, expected) || (parsed && value != expected))) {
        std::abort();
    }

    for (const char separator : {'.', ','}) {
        long double number = 0;
        if (nolvar::TryStrToFloat(text, number, separator) && !std::isfinite(number)) {
            std::abort(); // out-of-range values fail; nothing infinite or NaN is accepted
        }
    }
    return 0;
}
