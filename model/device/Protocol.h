// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The device line: received lines cut into fields, and the text of every command.
// A command is built completely, with its carriage return, and written in one write.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nolvar {

// Cuts a received line at every space and every comma. Empty fields count: "A,,B" has
// three fields and " A" has two.
std::vector<std::string_view> SplitFields(std::string_view line);

// The same cut without allocating: fills fields with the first fields.size() fields and
// returns the number of fields of the whole line.
std::size_t SplitFields(std::string_view line, std::span<std::string_view> fields) noexcept;

// The kinds of device line, by the keywords a line contains anywhere in its text (case
// significant), tested in the order of the enumerators: a line holding both "ADC" and
// "BARO" is a Supply line.
enum class TLineKind
{
    Supply,        // "ADC": battery, charging-pump and capacitor counts
    Barometer,     // "BARO": pressure, temperature, filtered pressure
    AscentTimer,   // "AscTimer", unless the line also holds "EE"
    DescentTimer,  // "DescTimer", unless the line also holds "EE"
    Firing,        // "FireAscent" or "FireDescent": shown only
    CutoffVoltage, // "UCMAX"
    Other,         // none of these, or a timer line holding "EE": shown only
};

TLineKind LineKind(std::string_view line) noexcept;

// The number of fields a line of this kind must have to be decoded; 0 for the kinds that
// are only shown.
std::size_t FieldCount(TLineKind kind) noexcept;

// Operator text that may not go into a command line (a control character such as CR or
// LF would split one command into two on the wire).
class ECommandText : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

enum class TPlainCommand
{
    FireAscent,  // "FIREascent"
    FireDescent, // "FIREdescent"
    LoadBatOn,   // "LOADBATon"
    LoadBatOff,  // "LOADBAToff"
    Discharge,   // "DISCHARGE"
    StartTimer,  // "START_TIMER"
    ResetAll,    // "RESETall"
    SaveTimer,   // "SAVE_TIMER"
};

inline constexpr std::string_view kCommandEnd = "\r";

// The keyword alone, then a carriage return. Throws std::invalid_argument for a value that
// names no command.
std::string CommandLine(TPlainCommand command);

// "SETPRESSURE " and the operator's text exactly as typed. Throws ECommandText when the
// text holds a character outside printable ASCII (codes 32 to 126).
std::string SetPressureLine(std::string_view typedText);

// "SETPRESSURE %d" with the value in decimal.
std::string SetPressureLine(std::int32_t value);

// "SET_ASC e 0 <time> 0": the ascent timer's enable flag and run time text as typed.
// Throws ECommandText as SetPressureLine does.
std::string SetAscLine(bool enable, std::string_view timeText);

// "SET_DSC e c <time> <pressure>": enable flag, pressure-check flag, run time and pressure
// texts as typed. Throws ECommandText as SetPressureLine does.
std::string SetDscLine(bool enable, bool checkPressure, std::string_view timeText,
                       std::string_view pressureText);

// "ULP %d": the capacitor charging voltage in units of 100 mV.
std::string UlpLine(std::int32_t value);

} // namespace nolvar
