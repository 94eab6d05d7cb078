// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/SysUtils.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace nolvar {

namespace {

// Powers of ten that a long double holds exactly (5^27 < 2^64).
constexpr int kMaxExactPow10 = 27;
// The index is the exponent: entry 3 holds 1000. The entries are exact only where long double has
// a mantissa of 64 bits or more, which TryStrToFloat checks before using them.
constexpr std::array<long double, kMaxExactPow10 + 1> kPow10Exact = [] {
    std::array<long double, kMaxExactPow10 + 1> powers{};
    long double p = 1.0L;
    for (auto& power : powers) {
        power = p;
        p *= 10.0L;
    }
    return powers;
}();

constexpr bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

constexpr int DigitValue(char c) noexcept
{
    return c - '0';
}

// Returns -1 for a character that is no hexadecimal digit, so callers test the sign before using
// the result.
constexpr int HexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The "C" locale for the slow path of TryStrToFloat, so that the process locale (which Qt
// sets from the environment) never changes what a field means.
locale_t CLocale() noexcept
{
    // Created on the first call and kept for the life of the process. A failed creation leaves a
    // null locale, which the caller has to test.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

// One object shared by the whole program. Writing through the reference changes how later calls of
// the two-argument TryStrToFloat read a number.
TFormatSettings& FormatSettings() noexcept
{
    static TFormatSettings settings;
    return settings;
}

// Accepts leading spaces, one sign, then decimal or hexadecimal digits; a trailing space makes it
// fail. value is written only on success.
bool TryStrToInt(std::string_view text, std::int32_t& value) noexcept
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Covers empty text, spaces alone and a lone sign, and keeps the next read inside the text.
    if (i == n) {
        return false;
    }

    bool hex = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        hex = true;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == n) {
        return false;
    }

    if (hex) {
        std::uint32_t bits = 0;
        int significant = 0;
        for (; i < n; ++i) {
            const int digit = HexDigitValue(text[i]);
            if (digit < 0) {
                return false;
            }
            // Leading zeros are free, but more than eight significant digits would not fit 32
            // bits: "$0000000001" passes and "$123456789" fails.
            if ((significant > 0 || digit != 0) && ++significant > 8) {
                return false;
            }
            bits = (bits << 4) | static_cast<std::uint32_t>(digit);
        }
        // The bits are taken as they are, so "$FFFFFFFF" gives -1. Negating in unsigned arithmetic
        // avoids signed overflow.
        value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
        return true;
    }

    // The magnitude of the lowest 32-bit integer, one more than the highest: "-2147483648" is
    // accepted, "2147483648" is not.
    constexpr std::uint64_t kLimit = 2147483648ULL;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        if (!IsDigit(text[i])) {
            return false;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(DigitValue(text[i]));
        // Testing after each digit keeps magnitude small enough that the next multiplication
        // cannot overflow 64 bits.
        if (magnitude > kLimit) {
            return false;
        }
    }
    if (!negative && magnitude == kLimit) {
        return false;
    }
    const auto bits = static_cast<std::uint32_t>(magnitude);
    value = static_cast<std::int32_t>(negative ? 0U - bits : bits);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

// Scans the text once into a mantissa and a decimal exponent, then computes the value directly if
// that is exact enough, or else hands the text to the C library. Spaces are allowed on both sides,
// and value stays untouched on failure.
bool TryStrToFloat(std::string_view text, long double& value, char decimalSeparator) noexcept
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && text[i] == ' ') {
        ++i;
    }
    const std::size_t numberStart = i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    // Significant digits go into mantissa while they fit 19 digits; leading zeros do not
    // count, and every fraction digit taken lowers the decimal exponent by one.
    std::uint64_t mantissa = 0;
    int significant = 0;
    std::int64_t exponent10 = 0;
    std::size_t digits = 0;
    // For "0.0025" the zeros after the separator only lower the exponent to -2, then 2 and 5 lower
    // it to -4 and leave mantissa 25.
    const auto takeDigit = [&](char c, bool fraction) {
        ++digits;
        if (significant == 0 && c == '0') {
            if (fraction) {
                --exponent10;
            }
            return;
        }
        ++significant;
        if (significant <= 19) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(DigitValue(c));
            if (fraction) {
                --exponent10;
            }
        } else if (!fraction) {
            ++exponent10;
        }
    };
    while (i < n && IsDigit(text[i])) {
        takeDigit(text[i++], false);
    }
    if (i < n && text[i] == decimalSeparator) {
        ++i;
        while (i < n && IsDigit(text[i])) {
            takeDigit(text[i++], true);
        }
    }
    // Zeros count as digits, so "0", "1." and ".5" pass while "." and "-" fail.
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // An exponent letter needs at least one digit after it: "1E" and "1E+" fail.
        if (i == n || !IsDigit(text[i])) {
            return false;
        }
        std::int64_t written = 0;
        while (i < n && IsDigit(text[i])) {
            // Far beyond any long double exponent; saturating keeps the sum exact enough.
            if (written < 1'000'000) {
                written = written * 10 + DigitValue(text[i]);
            }
            ++i;
        }
        // "1.5E3" has mantissa 15 and exponent -1 from its fraction, so the sum is 2 and the value
        // 1500.
        exponent10 += negativeExponent ? -written : written;
    }
    const std::size_t numberEnd = i;
    while (i < n && text[i] == ' ') {
        ++i;
    }
    if (i != n) {
        return false;
    }

    // Zero is settled here whatever its exponent, and "-0" keeps its sign.
    if (mantissa == 0) {
        value = negative ? -0.0L : 0.0L;
        return true;
    }
    // With a shorter long double the mantissa might be rounded already, so there every nonzero
    // number takes the C library path.
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        // Both operands are exact, so the one multiplication or division rounds once.
        if (significant <= 19 && exponent10 >= -kMaxExactPow10 && exponent10 <= kMaxExactPow10) {
            const auto m = static_cast<long double>(mantissa);
            // Negative exponents divide because 0.01 has no exact binary form while 100 has:
            // "1.25" becomes 125 / 100.
            const long double magnitude =
                exponent10 >= 0 ? m * kPow10Exact[static_cast<std::size_t>(exponent10)]
                                : m / kPow10Exact[static_cast<std::size_t>(-exponent10)];
            value = negative ? -magnitude : magnitude;
            return true;
        }
    }

    // Long digit strings and large exponents: the C library converts exactly. Overflow
    // gives infinity and fails; underflow gives a denormal or zero, which is accepted.
    try {
        // The copy supplies the terminating null and lets the separator be replaced by a point.
        // Its allocation may throw, which must not leave a noexcept function.
        std::string normal(text.substr(numberStart, numberEnd - numberStart));
        for (char& c : normal) {
            if (c == decimalSeparator) {
                c = '.';
            }
        }
        const locale_t locale = CLocale();
        if (locale == locale_t{}) {
            return false;
        }
        char* end = nullptr;
        const long double converted = strtold_l(normal.c_str(), &end, locale);
        // The whole copy must have been consumed; "1E5000" is refused here as infinite.
        if (end != normal.c_str() + normal.size() || std::isinf(converted) ||
            std::isnan(converted)) {
            return false;
        }
        value = converted;
        return true;
    } catch (...) {
        return false;
    }
}

bool TryStrToFloat(std::string_view text, long double& value) noexcept
{
    return TryStrToFloat(text, value, FormatSettings().DecimalSeparator);
}

// Uses the shared separator: while that is a comma, "1.5" throws EConvertError.
long double StrToFloat(std::string_view text)
{
    long double value = 0.0L;
    if (!TryStrToFloat(text, value)) {
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    }
    return value;
}

} // namespace nolvar
