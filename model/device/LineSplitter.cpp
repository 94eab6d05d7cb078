// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/LineSplitter.h"

#include <stdexcept>
#include <utility>

namespace nolvar {

namespace {

void CheckStopString(const std::string& stopString)
{
    if (stopString.empty()) {
        throw std::invalid_argument("TLineSplitter: the stop string must not be empty");
    }
}

} // namespace

TLineSplitter::TLineSplitter(std::string stopString, std::size_t maxBufferSize)
    : FStopString(std::move(stopString)), FMaxBufferSize(maxBufferSize)
{
    CheckStopString(FStopString);
}

void TLineSplitter::Add(std::string_view batch, const TLineHandler& onLine)
{
    FBuffer.append(batch);
    // Every step reads the members afresh: a handler may throw, or call Add or Clear.
    for (;;) {
        const std::size_t stop = FBuffer.find(FStopString, FSearchFrom);
        if (stop == std::string::npos) {
            break;
        }
        std::string line = FBuffer.substr(FLineStart, stop - FLineStart);
        FLineStart = stop + FStopString.size();
        FSearchFrom = FLineStart;
        onLine(line);
    }

    FBuffer.erase(0, FLineStart);
    FLineStart = 0;
    if (FBuffer.size() >= FMaxBufferSize) {
        FBuffer.clear();
    }
    // A stop string can only begin in the last size - 1 characters, completed by the next
    // batch.
    const std::size_t tail = FStopString.size() - 1;
    FSearchFrom = FBuffer.size() > tail ? FBuffer.size() - tail : 0;
}

void TLineSplitter::Clear() noexcept
{
    FBuffer.clear();
    FLineStart = 0;
    FSearchFrom = 0;
}

void TLineSplitter::SetStopString(std::string stopString)
{
    CheckStopString(stopString);
    FStopString = std::move(stopString);
    FSearchFrom = FLineStart;
}

} // namespace nolvar
