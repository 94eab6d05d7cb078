// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpellSchedule.h"

namespace nolvar::sim {

TSpellSchedule::TSpellSchedule(double after, double length, double every, unsigned times) noexcept
    : FLength(length), FEvery(every), FLeft(times), FNextBegin(after > 0.0 ? after : kNever)
{}

void TSpellSchedule::Begin(double now) noexcept
{
    FInSpell = true;
    FNextBegin = kNever;
    // With two spells allowed, the first Begin leaves 1 and the second 0, clearing FEvery so that
    // End plans no more. A limit of 0 skips the countdown and stays unlimited.
    if (FLeft > 0 && --FLeft == 0)
        FEvery = 0.0; // the last one
    FEnd = now + FLength;
}

void TSpellSchedule::End(double now) noexcept
{
    FInSpell = false;
    FEnd = kNever;
    FNextBegin = FEvery > 0.0 ? now + FEvery : kNever;
}

} // namespace nolvar::sim
