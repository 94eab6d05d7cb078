// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpellSchedule.h"

#include <gtest/gtest.h>

namespace nolvar::sim {
namespace {

TEST(SpellSchedule, BeginsLastsAndComesAgainAfterEachEnd)
{
    TSpellSchedule spells(10.0, 5.0, 30.0);
    EXPECT_FALSE(spells.BeginsBy(9.99));
    EXPECT_TRUE(spells.BeginsBy(10.0));
    spells.Begin(10.02); // the loop notices a little late: the spell still lasts 5 s
    EXPECT_TRUE(spells.InSpell());
    EXPECT_FALSE(spells.BeginsBy(100.0));
    EXPECT_FALSE(spells.EndsBy(15.0));
    EXPECT_TRUE(spells.EndsBy(15.02));

    spells.Extend(16.0); // the device could not come back yet
    EXPECT_FALSE(spells.EndsBy(15.5));
    EXPECT_TRUE(spells.EndsBy(16.0));
    spells.End(16.0);
    EXPECT_FALSE(spells.InSpell());
    EXPECT_FALSE(spells.EndsBy(1e12));
    // The next one is timed from the end of this one.
    EXPECT_FALSE(spells.BeginsBy(45.99));
    EXPECT_TRUE(spells.BeginsBy(46.0));
}

TEST(SpellSchedule, OnceOnlyWithoutEveryAndNeverWithoutAfter)
{
    TSpellSchedule once(1.0, 2.0, 0.0);
    once.Begin(1.0);
    once.End(3.0);
    EXPECT_FALSE(once.BeginsBy(1e12));

    const TSpellSchedule never(0.0, 2.0, 5.0);
    EXPECT_FALSE(never.BeginsBy(1e12));
    EXPECT_FALSE(never.InSpell());
}

TEST(SpellSchedule, EndsAfterItsNumberOfSpells)
{
    TSpellSchedule three(10.0, 5.0, 20.0, 3);
    double now = 10.0;
    for (int spell = 0; spell < 3; ++spell) {
        ASSERT_TRUE(three.BeginsBy(now)) << "spell " << spell;
        three.Begin(now);
        three.End(now + 5.0);
        now += 25.0;
    }
    EXPECT_FALSE(three.BeginsBy(1e12));
}

} // namespace
} // namespace nolvar::sim
