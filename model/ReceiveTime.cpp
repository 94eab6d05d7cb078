// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReceiveTime.h"

#include <time.h>

namespace nolvar {

// Reads the boot-time clock where the platform has it, falling back to steady_clock, and pairs it
// with the system clock in stamps that ClockStep compares.
TMonotonicClock::time_point TMonotonicClock::now() noexcept
{
#ifdef CLOCK_BOOTTIME
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
#endif
    return time_point(
        std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

TReceiveStamp TReceiveStamp::Now() noexcept
{
    const TMonotonicTime monotonic = TMonotonicClock::now();
    return {TReceiveClock::now(), monotonic};
}

std::optional<TReceiveTime::duration> ClockStep(const TReceiveStamp& before,
                                                const TReceiveStamp& after) noexcept
{
    // Elapsed UTC minus elapsed monotonic time: 12 s against 10 s is a step of +2 s, 9.8 s against
    // 10 s is within the limit.
    const auto step = (after.utc - before.utc) - std::chrono::duration_cast<TReceiveTime::duration>(
                                                     after.monotonic - before.monotonic);
    if (step > -kMinClockStep && step < kMinClockStep) {
        return std::nullopt;
    }
    return step;
}

} // namespace nolvar
