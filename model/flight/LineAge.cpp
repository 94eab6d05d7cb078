// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/LineAge.h"

#include <algorithm>
#include <cstdio>

namespace nolvar {

// Keeps the clock reading of the last line heard and derives its age, staleness and display text
// from it, with an empty reading standing for no line yet.
TLineAge::TLineAge(TClock clock) : FClock(std::move(clock)) {}

void TLineAge::Heard()
{
    FLastHeard = FClock();
}

std::optional<std::chrono::milliseconds> TLineAge::Age() const
{
    if (!FLastHeard) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(FClock() - *FLastHeard);
}

bool TLineAge::Stale() const
{
    const auto age = Age();
    // Compared in milliseconds: 9999 ms is still fresh, 10000 ms is stale.
    return age && *age >= kStaleAfter;
}

std::string LineAgeText(std::chrono::milliseconds age)
{
    const long long seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(age).count());
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "last line %lld s ago", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "last line %lld min %02lld s ago", seconds / 60,
                      seconds % 60);
    } else {
        // The seconds are dropped from an hour on: 7625 s gives 2 h and 127 % 60 = 7, "2 h 07
        // min".
        std::snprintf(text, sizeof text, "last line %lld h %02lld min ago", seconds / 3600,
                      seconds / 60 % 60);
    }
    return text;
}

} // namespace nolvar
