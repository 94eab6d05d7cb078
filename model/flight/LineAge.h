// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How long ago the last line arrived: the ground crew's first question when the display
// stops changing.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace nolvar {

// Measures on the steady clock, so that a change of the system clock (or a replay's
// recorded times) cannot make the link look fresh or stale. The clock can be replaced for
// tests.
class TLineAge
{
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Silence of this length or more makes the link stale.
    static constexpr std::chrono::seconds kStaleAfter{10};

    explicit TLineAge(TClock clock = &std::chrono::steady_clock::now);

    // A line arrived now.
    void Heard();
    // Back to the state before the first line.
    void Forget() noexcept { FLastHeard.reset(); }

    // The time since the last line; nothing before the first line.
    std::optional<std::chrono::milliseconds> Age() const;
    // At least kStaleAfter since the last line; false before the first line.
    bool Stale() const;

private:
    TClock FClock;
    std::optional<std::chrono::steady_clock::time_point> FLastHeard;
};

// "last line 3 s ago", "last line 4 min 05 s ago", "last line 2 h 07 min ago": whole
// seconds, rounded down. A negative age counts as zero.
std::string LineAgeText(std::chrono::milliseconds age);

} // namespace nolvar
