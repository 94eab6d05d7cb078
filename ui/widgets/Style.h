// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's look: the style it carries and the window font.

#include <QString>

namespace nolvar {

inline constexpr const char* kDarkStyleName = "Windows10 Dark";

// Selects one of the styles the program carries, by name with letter case ignored. When
// there is none of that name, shows "Stil '<name>' nicht gefunden" and returns false;
// start-up goes on in the default look.
bool TrySetStyle(const QString& name);

// Makes the window font (Tahoma) available: the system's, or Wine's copy when the system
// has none.
void LoadWindowFonts();

} // namespace nolvar
