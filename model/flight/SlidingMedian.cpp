// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/SlidingMedian.h"

#include <iterator>

namespace nolvar {

// Keeps the window's arrival order in a deque and its present values in two sorted halves, so the
// median is read where the halves meet. The three containers must change together: each step
// updates the deque, then one half, then lets Balance restore the sizes.
void TSlidingMedian::Clear() noexcept
{
    FWindow.clear();
    FLower.clear();
    FUpper.clear();
}

void TSlidingMedian::PushBack(std::optional<double> value)
{
    FWindow.push_back(value);
    if (!value) {
        return;
    }
    // No value in FLower exceeds one in FUpper. Pushing 5, 1, 3 leaves {5} and {1, 3}, then
    // Balance moves 3 up and the median is 3.
    if (FUpper.empty() || *value >= *FUpper.begin()) {
        FUpper.insert(*value);
    } else {
        FLower.insert(*value);
    }
    Balance();
}

void TSlidingMedian::PopFront()
{
    if (FWindow.empty()) {
        return;
    }
    const std::optional<double> value = FWindow.front();
    FWindow.pop_front();
    if (!value) {
        return;
    }
    // Equal values are alike: any one of them may leave.
    if (const auto in = FLower.find(*value); in != FLower.end()) {
        FLower.erase(in);
    } else {
        FUpper.erase(FUpper.find(*value));
    }
    Balance();
}

void TSlidingMedian::Balance()
{
    while (FLower.size() > FUpper.size()) {
        const auto largest = std::prev(FLower.end());
        FUpper.insert(*largest);
        FLower.erase(largest);
    }
    // Moving only the values at the boundary keeps the halves ordered.
    while (FUpper.size() > FLower.size() + 1) {
        FLower.insert(*FUpper.begin());
        FUpper.erase(FUpper.begin());
    }
}

std::optional<double> TSlidingMedian::Median() const noexcept
{
    if (FUpper.empty()) {
        return std::nullopt;
    }
    if (FUpper.size() > FLower.size()) {
        return *FUpper.begin();
    }
    return (*FLower.rbegin() + *FUpper.begin()) / 2.0;
}

} // namespace nolvar
