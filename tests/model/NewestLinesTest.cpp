// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/NewestLines.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace nolvar {
namespace {

TEST(NewestLines, IsTheNewestLinesNewestFirstAndCopiesKeepWhatTheyHad)
{
    // Far more lines than a list keeps, so that it starts chains of its own many times over;
    // copies taken on the way, kept while it grows, still hold the lines of their moment.
    constexpr std::size_t kKeep = 20;
    TNewestLines lines;
    std::deque<std::string> expected;
    std::vector<std::pair<TNewestLines, std::deque<std::string>>> copies;
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lines.begin(), lines.end());
    for (int i = 0; i < 500; ++i) {
        const std::string line = "--> line " + std::to_string(i);
        lines.push_front(line, kKeep);
        expected.push_front(line);
        if (expected.size() > kKeep) {
            expected.pop_back();
        }
        ASSERT_EQ(lines, expected) << "after line " << i;
        ASSERT_EQ(lines.front(), expected.front());
        ASSERT_EQ(lines.back(), expected.back());
        ASSERT_EQ(lines[lines.size() / 2], expected[expected.size() / 2]);
        if (i % 37 == 0) {
            copies.emplace_back(lines, expected);
        }
    }
    for (const auto& [copy, itsLines] : copies) {
        EXPECT_EQ(copy, itsLines);
    }
    EXPECT_EQ(copies.front().first.size(), 1U);
    EXPECT_FALSE(lines == copies.back().first);
}

} // namespace
} // namespace nolvar
