// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/SlidingMedian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace nolvar {
namespace {

// The median as the vertical rate always took it: of the present values, sorted.
std::optional<double> SortedMedian(const std::deque<std::optional<double>>& window)
{
    std::vector<double> values;
    for (const auto& value : window) {
        if (value) {
            values.push_back(*value);
        }
    }
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size();
    return m % 2 == 1 ? values[m / 2] : (values[m / 2 - 1] + values[m / 2]) / 2.0;
}

TEST(SlidingMedian, IsTheMedianOfTheWindowWhateverWayItSlid)
{
    // Few distinct values, so that many are equal; some places without a value; windows that
    // grow, shrink, empty and fill again.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(-20, 20);
    std::uniform_int_distribution<int> step(0, 9);
    TSlidingMedian median;
    std::deque<std::optional<double>> window;
    for (int i = 0; i < 20000; ++i) {
        const int what = step(random);
        const bool grow = i % 4000 < 3000;
        if (what < (grow ? 6 : 3)) {
            const std::optional<double> next =
                what == 0 ? std::nullopt : std::optional<double>(value(random) / 4.0);
            median.PushBack(next);
            window.push_back(next);
        } else {
            median.PopFront();
            if (!window.empty()) {
                window.pop_front();
            }
        }
        ASSERT_EQ(median.Size(), window.size());
        ASSERT_EQ(median.Median(), SortedMedian(window)) << "after step " << i;
    }
    median.Clear();
    EXPECT_EQ(median.Size(), 0U);
    EXPECT_FALSE(median.Median().has_value());
}

} // namespace
} // namespace nolvar
