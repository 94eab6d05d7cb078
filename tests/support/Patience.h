// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace nolvar::test {

// How long a test waits for something that must happen before it gives up: long enough
// for a loaded machine running the sanitizer build. A give-up, never a measure of speed.
inline constexpr std::chrono::seconds kPatience{30};
// The same for QTRY_..._WITH_TIMEOUT and QTest::qWaitFor.
inline constexpr int kPatienceMs = static_cast<int>(kPatience.count() * 1000);

} // namespace nolvar::test
