// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The 18 significant decimal digits behind every fixed-point text (SysUtils.h, Format).
// Kept apart so that the fast integer path can be checked against the C library's exact
// conversion.

namespace nolvar {

// A positive finite value rounded to 18 significant digits (ties to even):
// digits[0].digits[1..17] x 10^exponent, with digits[0] never '0'.
struct TDecimal18
{
    char digits[18] = {};
    int exponent = 0;
};

// Exact integer conversion for magnitudes from 0.01 up to 10^18 on an 80-bit long double.
// Returns false, leaving out unspecified, for a magnitude it does not cover.
bool FastDecimal18(long double magnitude, TDecimal18& out) noexcept;

// The C library's conversion ("%.17Le"); covers every positive finite value.
TDecimal18 PrintfDecimal18(long double magnitude) noexcept;

} // namespace nolvar
