#pragma once

// The system's sound for a refused input.

namespace nolvar {

// The system's default sound.
void MessageBeep();

} // namespace nolvar
