// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Two clocks for every received batch. The system clock says when it happened in UTC, as
// the flight log, the texts and the MQTT messages label it; it can step (a clock kept in
// local time corrected, NTP arriving mid-flight). The monotonic clock never steps and goes
// on while the machine sleeps: rates, durations and the flight's course are measured on it.

#include <chrono>
#include <optional>

namespace nolvar {

using TReceiveClock = std::chrono::system_clock;
using TReceiveTime = TReceiveClock::time_point;

// Nanoseconds since an arbitrary moment; never goes back. CLOCK_BOOTTIME, which counts a
// suspend too: a laptop closed for ten minutes mid-flight must not shrink those minutes
// to nothing in a vertical rate.
struct TMonotonicClock
{
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<TMonotonicClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};
using TMonotonicTime = TMonotonicClock::time_point;

struct TReceiveStamp
{
    TReceiveTime utc;         // labels
    TMonotonicTime monotonic; // measures

    // Both clocks, read one after the other.
    static TReceiveStamp Now() noexcept;
    // For times that never stepped (a test's, a raw capture's): the monotonic time is the
    // UTC time's count.
    static TReceiveStamp Steady(TReceiveTime utc) noexcept
    {
        return {utc, TMonotonicTime(utc.time_since_epoch())};
    }

    friend bool operator==(const TReceiveStamp&, const TReceiveStamp&) = default;
};

// Steps of the system clock smaller than this are not told apart from the time it takes
// to read both clocks on a loaded machine; NTP slews offsets below 128 ms instead.
inline constexpr std::chrono::milliseconds kMinClockStep{500};

// How far the system clock stepped between two stamps, against the monotonic clock
// (negative: back); nothing when it kept pace within kMinClockStep.
std::optional<TReceiveTime::duration> ClockStep(const TReceiveStamp& before,
                                                const TReceiveStamp& after) noexcept;

} // namespace nolvar
