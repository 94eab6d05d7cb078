// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <limits>

namespace nolvar::sim {

// When the spells of a link fault (an unplug, a silence) begin and end, in real seconds
// since the start: the first begins `after` seconds in (0: never), each lasts `length`,
// and with `every` (0: once only) the next begins that long after the previous one ended,
// up to `times` spells in all (0: no limit).
class TSpellSchedule
{
public:
    static constexpr double kNever = std::numeric_limits<double>::infinity();

    TSpellSchedule(double after, double length, double every, unsigned times = 0) noexcept;

    bool InSpell() const noexcept { return FInSpell; }
    bool BeginsBy(double now) const noexcept { return !FInSpell && now >= FNextBegin; }
    bool EndsBy(double now) const noexcept { return FInSpell && now >= FEnd; }
    double Length() const noexcept { return FLength; }

    // A spell began at `now`; it ends `length` later.
    void Begin(double now) noexcept;
    // The spell ended at `now`; the next one is due `every` later, or never (no `every`, or
    // the last of `times`).
    void End(double now) noexcept;
    // The spell could not end at its time (the device cannot come back yet): it ends at
    // `until` instead.
    void Extend(double until) noexcept { FEnd = until; }

private:
    double FLength;
    double FEvery;
    unsigned FLeft; // spells still to come; 0: no limit
    double FNextBegin;
    double FEnd = kNever;
    bool FInSpell = false;
};

} // namespace nolvar::sim
