// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Number conversion and text formatting shared by the device model and the windows.
//
// Texts are std::string holding one byte per character: ASCII is itself, and bytes 128 to
// 255 are the Latin-1 characters of the same code. The windows convert with
// QString::fromLatin1 / toLatin1.

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace nolvar {

// A text that does not hold a number of the expected format.
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The process-wide number format. Every fixed-point text and every floating-point field
// uses its decimal separator; start-up sets it from the user's locale.
struct TFormatSettings
{
    char DecimalSeparator = '.';
};

TFormatSettings& FormatSettings() noexcept;

// Integer format: optional leading spaces, an optional sign, then decimal digits or a
// hexadecimal prefix ("$", "x", "X", "0x", "0X") with one to eight significant hex digits,
// and nothing after. Decimal values must fit a signed 32-bit integer; hexadecimal ones are
// taken as a 32-bit pattern, then negated after a "-". Returns false on anything else.
bool TryStrToInt(std::string_view text, std::int32_t& value) noexcept;

// As TryStrToInt; throws EConvertError when the text is not an integer.
std::int32_t StrToInt(std::string_view text);

// Floating-point format: optional leading spaces, an optional sign, digits with an optional
// decimal separator and more digits (at least one digit in all), an optional exponent
// ("E"/"e", optional sign, digits), optional trailing spaces. No grouping, no infinity or
// NaN names; values beyond the range of long double (80-bit extended) fail, while values
// too small for it become a denormal or zero and are accepted. The result is the correctly
// rounded long double; the C locale of the process plays no part.
bool TryStrToFloat(std::string_view text, long double& value, char decimalSeparator) noexcept;
bool TryStrToFloat(std::string_view text, long double& value) noexcept;

// As TryStrToFloat with the process-wide separator; throws EConvertError on failure.
long double StrToFloat(std::string_view text);

using TFormatArg = std::variant<std::int32_t, long double, std::string_view>;

// Fills a template: %d (a 32-bit integer in decimal), %W.Pf (fixed point, exactly P
// decimals, right-aligned in at least W characters; no separator when P is 0; W may be left
// out, and P with its point too, meaning 2), %s (a text unchanged) and %% (one percent
// sign). Fixed-point values are first reduced to 18 significant digits (to nearest, an
// exact tie to even), then a half rounds away from zero at the last shown decimal; a value
// that rounds to zero has no minus sign; infinities and NaN are written "INF", "-INF" and
// "NAN". Throws std::invalid_argument when the template and the arguments do not match.
std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args,
                   char decimalSeparator);
std::string Format(std::string_view pattern, std::initializer_list<TFormatArg> args);

} // namespace nolvar
