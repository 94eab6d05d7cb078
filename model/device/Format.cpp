// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DecimalDigits.h"
#include "device/SysUtils.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace nolvar {

namespace {

// Formats text from a pattern with %d, %f and %s placeholders, and does the decimal conversion of
// floating-point values itself. A value first becomes 18 significant digits and an exponent, by
// integer arithmetic in FastDecimal18 or, where that declines, through PrintfDecimal18.
// RoundToDecimals then cuts those digits to the wanted decimals, and AppendFixed places sign,
// padding and separator. A pattern that does not match its arguments throws std::invalid_argument,
// so no partial text is returned.
__extension__ typedef unsigned __int128 TUInt128;

constexpr std::uint64_t kPow10Of18 = 1'000'000'000'000'000'000ULL;
constexpr std::uint64_t kPow10Of17 = 100'000'000'000'000'000ULL;

constexpr std::array<std::uint64_t, 20> kPow10 = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (auto& power : powers) {
        power = p;
        // The multiplication after the last entry, 10^19, wraps around, which is defined for
        // unsigned integers, and its result is not used.
        p *= 10;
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

// Digits of a value times 10^decimals, rounded with a half going away from zero, without
// leading zeros ("0" for zero).
void RoundToDecimals(const TDecimal18& d, int decimals, std::string& rounded)
{
    // The number of leading digits that survive: 12.345 has exponent 1, so two decimals keep 4
    // digits, 1234, and the 5 after them rounds up to 1235.
    const int keep = d.exponent + decimals + 1;
    if (keep <= 0) {
        // With keep 0 the first digit sits just behind the last decimal and alone decides: at two
        // decimals 0.006 gives 1 (0.01) and 0.004 gives 0. With keep below 0 the value is under a
        // tenth of the last decimal.
        rounded.assign(1, keep == 0 && d.digits[0] >= '5' ? '1' : '0');
        return;
    }
    constexpr int kDigits = static_cast<int>(sizeof d.digits);
    if (keep >= kDigits) {
        rounded.assign(d.digits, sizeof d.digits);
        // Places beyond the 18 known digits are filled with zeros.
        rounded.append(static_cast<std::size_t>(keep - kDigits), '0');
        return;
    }
    rounded.assign(d.digits, static_cast<std::size_t>(keep));
    if (d.digits[keep] < '5') {
        return;
    }
    // Carries the one leftwards through the nines. If all were nines the text grows by a digit:
    // 9.996 at two decimals goes from 999 to 000 and then 1000, that is 10.00.
    for (auto it = rounded.rbegin(); it != rounded.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    rounded.insert(rounded.begin(), '1');
}

void AppendFixed(std::string& out, long double value, std::size_t width, std::size_t decimals,
                 char decimalSeparator)
{
    bool negative = std::signbit(value);
    std::string rounded;
    if (std::isnan(value)) {
        rounded = "NAN";
        negative = false;
        // Without decimals the layout below treats the word as plain integer digits, with no
        // separator. INF keeps its minus sign, NAN does not.
        decimals = 0;
    } else if (std::isinf(value)) {
        rounded = "INF";
        decimals = 0;
    } else {
        const long double magnitude = std::fabs(value);
        // Zero has no leading non-zero digit, which both conversions rely on.
        if (magnitude == 0.0L) {
            rounded = "0";
        } else {
            TDecimal18 d;
            if (!FastDecimal18(magnitude, d)) {
                d = PrintfDecimal18(magnitude);
            }
            RoundToDecimals(d, static_cast<int>(decimals), rounded);
        }
        // A value that rounds to zero loses its sign: -0.004 at two decimals prints 0.00.
        if (rounded == "0") {
            negative = false;
        }
    }

    const std::size_t digits = rounded.size();
    // If there are no more digits than decimals, the integer part is a single 0 that is not in
    // rounded.
    const std::size_t integerDigits = digits > decimals ? digits - decimals : 1;
    const std::size_t length =
        (negative ? 1 : 0) + integerDigits + (decimals > 0 ? 1 + decimals : 0);
    // The width covers sign and separator too, and only ever adds spaces on the left; longer text
    // is not cut.
    if (width > length) {
        out.append(width - length, ' ');
    }
    if (negative) {
        out += '-';
    }
    if (digits > decimals) {
        out.append(rounded, 0, integerDigits);
    } else {
        out += '0';
    }
    if (decimals > 0) {
        out += decimalSeparator;
        if (digits < decimals) {
            // Fills the gap after the separator: 5 at two decimals becomes 0.05.
            out.append(decimals - digits, '0');
            out += rounded;
        } else {
            out.append(rounded, digits - decimals, decimals);
        }
    }
}

[[noreturn]] void ThrowFormat(const char* what)
{
    throw std::invalid_argument(std::string("Format: ") + what);
}

std::size_t ReadCount(std::string_view pattern, std::size_t& i)
{
    std::size_t count = 0;
    const std::size_t start = i;
    while (i < pattern.size() && IsDigit(pattern[i])) {
        count = count * 10 + static_cast<std::size_t>(DigitValue(pattern[i]));
        // Checked at each digit, so a long row of digits throws before count can overflow.
        if (count > 9999) {
            ThrowFormat("width or precision too large");
        }
        ++i;
    }
    if (i == start) {
        // npos means no digits were given, which callers tell apart from an explicit 0.
        return std::string::npos;
    }
    return count;
}

} // namespace

bool FastDecimal18(long double magnitude, TDecimal18& out) noexcept
{
    // The arithmetic below needs a 64-bit mantissa; on other targets every value takes the C
    // library's way.
    if constexpr (std::numeric_limits<long double>::digits != 64 ||
                  std::numeric_limits<long double>::radix != 2) {
        return false;
    } else {
        int binaryExponent = 0;
        const long double fraction = std::frexp(magnitude, &binaryExponent);
        // magnitude = m / 2^shift exactly, with m holding all 64 mantissa bits.
        constexpr long double kTwoTo64 = 18446744073709551616.0L;
        // frexp gives a fraction from 0.5 up to but not including 1, so m has its top bit set and
        // the cast loses nothing.
        const auto m = static_cast<std::uint64_t>(fraction * kTwoTo64);
        const int shift = 64 - binaryExponent;
        // Keeps both shifts by shift and by shift - 1 valid for a 128-bit integer.
        if (shift < 1 || shift > 127) {
            return false;
        }
        // floor(log10(2^(binaryExponent - 1))): the decimal exponent or one less.
        int decimalExponent = ((binaryExponent - 1) * 78913) >> 18;
        // The table ends at 10^19. As the estimate may be one too low, the next exponent is tried
        // before giving up: 0.01 starts at -3, which would need 10^20, and works with -2.
        if (17 - decimalExponent > 19) {
            ++decimalExponent;
        }
        // Corrects the estimate until whole has exactly 18 digits. For 12.5 it starts at 0, where
        // scale 17 gives 1.25 x 10^18, one digit too many; exponent 1 then gives 125 followed by
        // 15 zeros.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int scale = 17 - decimalExponent;
            if (scale < 0 || scale > 19) {
                return false;
            }
            // Both factors are below 2^64, so the product fits in 128 bits and is exact.
            const TUInt128 product =
                static_cast<TUInt128>(m) * kPow10[static_cast<std::size_t>(scale)];
            const TUInt128 whole = product >> shift;
            if (whole >= kPow10Of18) {
                ++decimalExponent;
                continue;
            }
            if (whole < kPow10Of17) {
                --decimalExponent;
                continue;
            }
            const TUInt128 rest = product & ((static_cast<TUInt128>(1) << shift) - 1);
            const TUInt128 half = static_cast<TUInt128>(1) << (shift - 1);
            auto n = static_cast<std::uint64_t>(whole);
            // The bits shifted out decide the rounding; at exactly half, only an odd n goes up,
            // which makes it even.
            if (rest > half || (rest == half && (n & 1U) != 0)) {
                ++n;
            }
            // Rounding up eighteen nines gives a 19th digit, so the value becomes 1 and 17 zeros
            // with the exponent one higher.
            if (n == kPow10Of18) {
                n = kPow10Of17;
                ++decimalExponent;
            }
            for (int k = 17; k >= 0; --k) {
                out.digits[k] = static_cast<char>('0' + n % 10);
                n /= 10;
            }
            out.exponent = decimalExponent;
            return true;
        }
        return false;
    }
}

TDecimal18 PrintfDecimal18(long double magnitude) noexcept
{
    char text[64];
    // One digit before the radix character and 17 after it make the 18: 0.0125 gives
    // 1.25000000000000000e-02, hence exponent -2.
    std::snprintf(text, sizeof text, "%.17Le", magnitude);
    // The radix character follows the C locale of the moment; only digits and the exponent
    // are read.
    TDecimal18 d;
    std::size_t count = 0;
    const char* p = text;
    for (; *p != '\0' && *p != 'e'; ++p) {
        if (IsDigit(*p) && count < sizeof d.digits) {
            d.digits[count++] = *p;
        }
    }
    int exponent = 0;
    if (*p == 'e') {
        exponent = static_cast<int>(std::strtol(p + 1, nullptr, 10));
    }
    d.exponent = exponent;
    return d;
}

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args,
                   char decimalSeparator)
{
    std::string out;
    out.reserve(pattern.size() + 16);
    const TFormatArg* arg = args.begin();
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%') {
            std::size_t next = pattern.find('%', i);
            if (next == std::string_view::npos) {
                next = pattern.size();
            }
            out.append(pattern, i, next - i);
            i = next;
            continue;
        }
        ++i;
        if (i < pattern.size() && pattern[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // The order is fixed: width, then a point with the precision, then the conversion letter.
        // %8.3f reads as 8, 3 and f.
        const std::size_t width = ReadCount(pattern, i);
        std::size_t precision = std::string::npos;
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            precision = ReadCount(pattern, i);
            if (precision == std::string::npos) {
                ThrowFormat("precision without digits");
            }
        }
        // Must come before the read below, since a pattern may end right after the percent sign or
        // its digits.
        if (i == pattern.size()) {
            ThrowFormat("incomplete placeholder");
        }
        const char conversion = pattern[i++];
        if (arg == args.end()) {
            ThrowFormat("too few arguments");
        }
        switch (conversion) {
        case 'd': {
            const auto* number = std::get_if<std::int32_t>(arg);
            if (number == nullptr || width != std::string::npos || precision != std::string::npos) {
                ThrowFormat("%d needs an integer and takes no width");
            }
            out += std::to_string(*number);
            break;
        }
        case 'f': {
            const auto* number = std::get_if<long double>(arg);
            if (number == nullptr) {
                ThrowFormat("%f needs a floating-point value");
            }
            AppendFixed(out, *number, width == std::string::npos ? 0 : width,
                        precision == std::string::npos ? 2 : precision, decimalSeparator);
            break;
        }
        case 's': {
            const auto* text = std::get_if<std::string_view>(arg);
            if (text == nullptr || width != std::string::npos || precision != std::string::npos) {
                ThrowFormat("%s needs a text and takes no width");
            }
            out += *text;
            break;
        }
        default:
            ThrowFormat("unknown placeholder");
        }
        ++arg;
    }
    // Each placeholder consumes one argument, so anything left over means that pattern and call do
    // not match.
    if (arg != args.end()) {
        ThrowFormat("too many arguments");
    }
    return out;
}

std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args)
{
    // The separator is read at each call, so a changed setting takes effect with the next text.
    return Format(pattern, args, FormatSettings().DecimalSeparator);
}

} // namespace nolvar
