// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace nolvar {

// Blocks of 128 KiB and more are mapped on their own at every size, so growing one remaps
// it and freeing one gives its memory back to the system. By default the C library (glibc)
// raises that bound to the largest block freed so far; from then on the plotted series of
// a long flight grow inside the heap, each copy they leave behind stays resident, and so
// does the room of a backlog for the broker (MqttOutbox.h) after it was sent. Called first
// thing in main; elsewhere than glibc it does nothing.
void KeepLargeBlocksMapped() noexcept;

} // namespace nolvar
