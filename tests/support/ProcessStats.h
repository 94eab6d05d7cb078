// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>

namespace nolvar::test {

// Processor time this process has used so far, in milliseconds.
inline double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace nolvar::test
