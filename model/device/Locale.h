// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The user's locale, read from the environment without any window library.

namespace nolvar {

// Sets the decimal separator of every number the program shows or reads
// (FormatSettings().DecimalSeparator) to that of the user's locale for numbers: the first of
// the environment variables LC_ALL, LC_NUMERIC and LANG that is set and not empty names it,
// "C" when none is. A locale that is not installed, or whose separator is not one Latin-1
// character, leaves the separator as it is (the point at start-up). The locale of the process
// and of every thread stay as they are, so number parsing elsewhere is unaffected.
void TakeDecimalSeparatorFromLocale();

} // namespace nolvar
