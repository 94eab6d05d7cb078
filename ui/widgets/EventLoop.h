// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Waiting without freezing the windows: a pause is taken in short Sleep steps, each followed
// by ProcessMessages.

namespace nolvar {

// Handles every pending window message and returns.
void ProcessMessages();
// Blocks the calling thread for the given time.
void Sleep(int milliseconds);

} // namespace nolvar
