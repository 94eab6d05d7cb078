// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace nolvar::sim {

enum class TLineEnd
{
    Cr,
    Lf,
    CrLf,
};

// Faults of the wire that the simulator can put into what it sends.
struct TWireFaults
{
    TLineEnd lineEnd = TLineEnd::CrLf;
    bool garbage = false;   // random bytes between lines, now and then
    bool badFields = false; // now and then a number field of a status line that does not convert
};

// Turns device lines into the bytes on the wire.
class TLineEncoder
{
public:
    // One line in kGarbageEvery gets random bytes in front of it; one status line in
    // kBadFieldEvery gets a bad number field.
    static constexpr unsigned kGarbageEvery = 4;
    static constexpr unsigned kBadFieldEvery = 4;

    explicit TLineEncoder(const TWireFaults& faults = {}, std::uint32_t seed = 1);

    // The line with its line end. With faults, garbage may come first (1 to 12 bytes of any
    // value) and, for a status line ("ADC", "BARO", "AscTimer", "DescTimer", "UCMAX" in
    // field 0), one number field may be replaced by a text that does not convert.
    std::string Encode(std::string_view line, bool withFaults = true);

    // n bytes of printable text without any line end.
    std::string Unterminated(std::size_t n);

    const TWireFaults& Faults() const noexcept { return FFaults; }

private:
    bool OneIn(unsigned n);
    std::string SpoilField(std::string_view line);

    TWireFaults FFaults;
    std::mt19937 FRandom;
};

std::string_view LineEndBytes(TLineEnd lineEnd) noexcept;

} // namespace nolvar::sim
