// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Protocol.h"

#include <string>

namespace nolvar {

namespace {

// Sorts received device lines by keyword, cuts them into fields and builds the text of outgoing
// commands. On the receiving side LineKind names the kind, FieldCount gives the number of fields
// that kind needs, and SplitFields returns views into the caller's line, which must outlive them.
// On the sending side typed text is checked before a command is put together, and each command
// ends with kCommandEnd. The functions keep no state between calls.
constexpr bool IsFieldSeparator(char c) noexcept
{
    return c == ' ' || c == ',';
}

// Operator text goes into a command only when every character is printable ASCII.
void CheckTypedText(std::string_view text)
{
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // A byte of a UTF-8 letter, such as 0xC3, counts as 195 and is refused.
        if (code < 32 || code > 126) {
            throw ECommandText("a command text may hold printable ASCII characters only");
        }
    }
}

bool Contains(std::string_view text, std::string_view keyword) noexcept
{
    return text.find(keyword) != std::string_view::npos;
}

} // namespace

TLineKind LineKind(std::string_view line) noexcept
{
    if (Contains(line, "ADC")) {
        return TLineKind::Supply;
    }
    if (Contains(line, "BARO")) {
        return TLineKind::Barometer;
    }
    // A timer line holding "EE" is settled here as Other and is not tried against the later
    // keywords.
    if (Contains(line, "AscTimer")) {
        return Contains(line, "EE") ? TLineKind::Other : TLineKind::AscentTimer;
    }
    if (Contains(line, "DescTimer")) {
        return Contains(line, "EE") ? TLineKind::Other : TLineKind::DescentTimer;
    }
    // Case matters: the command text "FIREascent" does not match "FireAscent".
    if (Contains(line, "FireAscent") || Contains(line, "FireDescent")) {
        return TLineKind::Firing;
    }
    if (Contains(line, "UCMAX")) {
        return TLineKind::CutoffVoltage;
    }
    return TLineKind::Other;
}

// Empty fields count too, so "UCMAX 38 " with its trailing space splits into 3 fields, not the 2
// required here.
std::size_t FieldCount(TLineKind kind) noexcept
{
    switch (kind) {
    case TLineKind::Supply:
    case TLineKind::Barometer:
        return 4;
    case TLineKind::AscentTimer:
    case TLineKind::DescentTimer:
        return 7;
    case TLineKind::CutoffVoltage:
        return 2;
    case TLineKind::Firing:
    case TLineKind::Other:
        break;
    }
    return 0;
}

std::size_t SplitFields(std::string_view line, std::span<std::string_view> fields) noexcept
{
    std::size_t count = 0;
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
        // The end of the line closes the last field just as a separator does, so an empty line
        // gives one empty field.
        if (i == line.size() || IsFieldSeparator(line[i])) {
            // Counting goes on when fields is full, which lets the caller notice a line with too
            // many fields.
            if (count < fields.size()) {
                fields[count] = line.substr(start, i - start);
            }
            ++count;
            if (i == line.size()) {
                return count;
            }
            start = i + 1;
        }
    }
}

std::vector<std::string_view> SplitFields(std::string_view line)
{
    // The first pass, with an empty span, only counts; the second fills a vector of exactly that
    // size.
    std::vector<std::string_view> fields(SplitFields(line, std::span<std::string_view>{}));
    SplitFields(line, fields);
    return fields;
}

std::string CommandLine(TPlainCommand command)
{
    std::string_view keyword;
    switch (command) {
    case TPlainCommand::FireAscent:
        keyword = "FIREascent";
        break;
    case TPlainCommand::FireDescent:
        keyword = "FIREdescent";
        break;
    case TPlainCommand::LoadBatOn:
        keyword = "LOADBATon";
        break;
    case TPlainCommand::LoadBatOff:
        keyword = "LOADBAToff";
        break;
    case TPlainCommand::Discharge:
        keyword = "DISCHARGE";
        break;
    case TPlainCommand::StartTimer:
        keyword = "START_TIMER";
        break;
    case TPlainCommand::ResetAll:
        keyword = "RESETall";
        break;
    case TPlainCommand::SaveTimer:
        keyword = "SAVE_TIMER";
        break;
    }
    // Reached with an empty keyword only for a value outside the enumerators, such as one cast
    // from an integer.
    if (keyword.empty()) {
        throw std::invalid_argument("CommandLine: unknown command");
    }
    std::string line(keyword);
    line += kCommandEnd;
    return line;
}

std::string SetPressureLine(std::string_view typedText)
{
    CheckTypedText(typedText);
    std::string line = "SETPRESSURE ";
    line += typedText;
    line += kCommandEnd;
    return line;
}

std::string SetPressureLine(std::int32_t value)
{
    return "SETPRESSURE " + std::to_string(value) + std::string(kCommandEnd);
}

// With enable set and "120" typed, the result is "SET_ASC 1 0 120 0" and the carriage return.
std::string SetAscLine(bool enable, std::string_view timeText)
{
    CheckTypedText(timeText);
    std::string line = enable ? "SET_ASC 1 0 " : "SET_ASC 0 0 ";
    line += timeText;
    line += " 0";
    line += kCommandEnd;
    return line;
}

// Both texts are checked first; true, false, "30" and "500" give "SET_DSC 1 0 30 500" and the
// carriage return.
std::string SetDscLine(bool enable, bool checkPressure, std::string_view timeText,
                       std::string_view pressureText)
{
    CheckTypedText(timeText);
    CheckTypedText(pressureText);
    std::string line = enable ? "SET_DSC 1 " : "SET_DSC 0 ";
    line += checkPressure ? "1 " : "0 ";
    line += timeText;
    line += ' ';
    line += pressureText;
    line += kCommandEnd;
    return line;
}

std::string UlpLine(std::int32_t value)
{
    return "ULP " + std::to_string(value) + std::string(kCommandEnd);
}

} // namespace nolvar
