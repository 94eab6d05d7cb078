// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system's sound for a refused input.

namespace nolvar {

// The system's default sound.
void MessageBeep();

} // namespace nolvar
