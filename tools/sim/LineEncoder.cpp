// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineEncoder.h"

#include <array>
#include <vector>

namespace nolvar::sim {

namespace {

// Field texts that pass neither the integer nor the floating-point format. None holds a
// blank or a comma, so the line keeps its number of fields.
constexpr std::array<std::string_view, 6> kBadNumbers = {"x", "12a", "--5", "$", "1.2.3", "0xG"};

// Describes one kind of status line: SpoilField takes a line only if both its keyword and its
// number of fields match, and then picks a field from firstNumber to fields - 1.
struct TNumberFields
{
    std::string_view keyword;
    std::size_t fields;      // fields in all, keyword included
    std::size_t firstNumber; // the flags of a timer line never fail, its numbers start at 4
};

// For example, an ADC line has 4 fields, so index 1, 2 or 3 may be spoilt; a timer line has 7, so
// only 4, 5 or 6.
constexpr std::array<TNumberFields, 5> kStatusLines = {{
    {"ADC", 4, 1},
    {"BARO", 4, 1},
    {"AscTimer", 7, 4},
    {"DescTimer", 7, 4},
    {"UCMAX", 2, 1},
}};

// The views point into `line`, which must outlive them. Two blanks in a row give an empty field,
// so joining the fields with single blanks gives back the same line.
std::vector<std::string_view> SplitAtBlanks(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = line.find(' ', start);
        // For the last field `blank` is npos; the huge length that results is cut by substr to
        // what is left of the line.
        fields.push_back(line.substr(start, blank - start));
        if (blank == std::string_view::npos)
            return fields;
        start = blank + 1;
    }
}

} // namespace

std::string_view LineEndBytes(TLineEnd lineEnd) noexcept
{
    switch (lineEnd) {
    case TLineEnd::Cr:
        return "\r";
    case TLineEnd::Lf:
        return "\n";
    case TLineEnd::CrLf:
        break;
    }
    return "\r\n";
}

TLineEncoder::TLineEncoder(const TWireFaults& faults, std::uint32_t seed)
    : FFaults(faults), FRandom(seed)
{}

// True with a chance of 1 in n, as one of the n values 0 to n - 1 counts as a hit. n must be at
// least 1, since 0 - 1 wraps round.
bool TLineEncoder::OneIn(unsigned n)
{
    return std::uniform_int_distribution<unsigned>(0, n - 1)(FRandom) == 0;
}

std::string TLineEncoder::SpoilField(std::string_view line)
{
    std::vector<std::string_view> fields = SplitAtBlanks(line);
    for (const TNumberFields& kind : kStatusLines) {
        if (fields.size() != kind.fields || fields[0] != kind.keyword)
            continue;
        const std::size_t index =
            std::uniform_int_distribution<std::size_t>(kind.firstNumber, kind.fields - 1)(FRandom);
        fields[index] = kBadNumbers[std::uniform_int_distribution<std::size_t>(
            0, kBadNumbers.size() - 1)(FRandom)];
        std::string spoilt(fields[0]);
        for (std::size_t i = 1; i < fields.size(); ++i) {
            spoilt += ' ';
            spoilt += fields[i];
        }
        return spoilt;
    }
    // Lines that are not status lines, such as answers to commands, pass unchanged.
    return std::string(line);
}

std::string TLineEncoder::Encode(std::string_view line, bool withFaults)
{
    std::string bytes;
    // The flag is tested before the draw, so a fault that is switched off uses up no random
    // numbers and the sequence for a seed depends on which faults are on.
    if (withFaults && FFaults.garbage && OneIn(kGarbageEvery)) {
        const int count = std::uniform_int_distribution<int>(1, 12)(FRandom);
        // The distribution runs over int because the standard does not allow character types
        // there. The bytes may include CR or LF, so garbage can itself look like the end of a
        // line.
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < count; ++i)
            bytes += static_cast<char>(static_cast<unsigned char>(byte(FRandom)));
    }
    if (withFaults && FFaults.badFields && OneIn(kBadFieldEvery))
        bytes += SpoilField(line);
    else
        bytes += line;
    bytes += LineEndBytes(FFaults.lineEnd);
    return bytes;
}

std::string TLineEncoder::Unterminated(std::size_t n)
{
    static constexpr std::string_view kText = "OVERLONG-0123456789-abcdefghijklmnopqrstuvwxyz-";
    std::string bytes;
    bytes.reserve(n);
    // The text repeats every 47 characters: n = 50 gives all of it and then "OVE".
    for (std::size_t i = 0; i < n; ++i)
        bytes += kText[i % kText.size()];
    return bytes;
}

} // namespace nolvar::sim
