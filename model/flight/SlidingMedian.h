// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>

namespace nolvar {

// The median of a window of values that slides: values join at the back and leave at the
// front, each in O(log n), where sorting them again would take O(n) per step. A place in
// the window may hold no value (it counts for the order of leaving, not for the median).
//
// The median is the one of the sorted present values s[0..m): s[m/2] for an odd m, and
// (s[m/2-1] + s[m/2]) / 2 for an even one; values must not be NaN.
class TSlidingMedian
{
public:
    void Clear() noexcept;
    void PushBack(std::optional<double> value);
    // Does nothing when the window is empty.
    void PopFront();
    // Places in the window, with a value or without.
    std::size_t Size() const noexcept { return FWindow.size(); }
    // Nothing when no place holds a value.
    std::optional<double> Median() const noexcept;

private:
    void Balance();

    std::deque<std::optional<double>> FWindow;
    std::multiset<double> FLower; // the smaller half: m/2 values
    std::multiset<double> FUpper; // the rest: as many or one more
};

} // namespace nolvar
