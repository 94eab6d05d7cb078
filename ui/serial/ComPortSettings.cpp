// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComPortSettings.h"

#include <algorithm>
#include <array>

namespace nolvar {

namespace {

using R = TRTSFlowControl;

// Maps the port's setting enumerations to texts and QSerialPort values through constant tables.
// Compile-time checks prove that each table has one row per value, so the EntryOf overloads can
// search by value and return references into static storage. Flow control goes both ways:
// FlowControlKind finds the preset that matches a set of flags, ApplyFlowControl writes a preset's
// flags, and FlowControlValue reduces flags to the single mode QSerialPort takes.
constexpr TBaudRateEntry kBaudRates[] = {
    {TBaudRate::brCustom, "Custom", 0},      {TBaudRate::br110, "110", 110},
    {TBaudRate::br300, "300", 300},          {TBaudRate::br600, "600", 600},
    {TBaudRate::br1200, "1200", 1200},       {TBaudRate::br2400, "2400", 2400},
    {TBaudRate::br4800, "4800", 4800},       {TBaudRate::br9600, "9600", 9600},
    {TBaudRate::br14400, "14400", 14400},    {TBaudRate::br19200, "19200", 19200},
    {TBaudRate::br38400, "38400", 38400},    {TBaudRate::br56000, "56000", 56000},
    {TBaudRate::br57600, "57600", 57600},    {TBaudRate::br115200, "115200", 115200},
    {TBaudRate::br128000, "128000", 128000}, {TBaudRate::br256000, "256000", 256000},
};

constexpr TDataBitsEntry kDataBits[] = {
    {TDataBits::dbFive, "5", QSerialPort::Data5},
    {TDataBits::dbSix, "6", QSerialPort::Data6},
    {TDataBits::dbSeven, "7", QSerialPort::Data7},
    {TDataBits::dbEight, "8", QSerialPort::Data8},
};

// The 1.5 row can be looked up like the others, but TComPort refuses it with EINVAL when opening.
constexpr TStopBitsEntry kStopBits[] = {
    {TStopBits::sbOneStopBit, "1", QSerialPort::OneStop},
    {TStopBits::sbOne5StopBits, "1.5", QSerialPort::OneAndHalfStop},
    {TStopBits::sbTwoStopBits, "2", QSerialPort::TwoStop},
};

constexpr TParityEntry kParities[] = {
    {TParityBits::prNone, "None", QSerialPort::NoParity},
    {TParityBits::prOdd, "Odd", QSerialPort::OddParity},
    {TParityBits::prEven, "Even", QSerialPort::EvenParity},
    {TParityBits::prMark, "Mark", QSerialPort::MarkParity},
    {TParityBits::prSpace, "Space", QSerialPort::SpaceParity},
};

// Custom has no flags of its own, so it never matches in FlowControlKind and writes nothing in
// ApplyFlowControl.
constexpr TFlowControlEntry kFlowControls[] = {
    {TFlowControl::fcHardware, "Hardware", TFlowControlFlags{R::rtsHandshake, true, false, false}},
    {TFlowControl::fcSoftware, "Software", TFlowControlFlags{R::rtsDisable, false, true, true}},
    {TFlowControl::fcNone, "None", TFlowControlFlags{R::rtsDisable, false, false, false}},
    {TFlowControl::fcCustom, "Custom", std::nullopt},
};

// Every value of the enumeration (0 to count - 1) has exactly one row.
template <typename TEntry, std::size_t N> constexpr bool EachValueOnce(const TEntry (&rows)[N])
{
    std::array<int, N> seen{};
    for (const TEntry& row : rows) {
        const auto value = static_cast<std::size_t>(row.Value);
        // The range test must come first, as it keeps the index inside seen. Rows valued 0, 1, 1,
        // 3 fail at the second 1.
        if (value >= N || seen[value]++ != 0) {
            return false;
        }
    }
    return true;
}
// The sizes are pinned separately because N shrinks with the table: without the row of value 15,
// the other 15 rows would still pass EachValueOnce.
static_assert(EachValueOnce(kBaudRates) && std::size(kBaudRates) == 16);
static_assert(EachValueOnce(kDataBits) && std::size(kDataBits) == 4);
static_assert(EachValueOnce(kStopBits) && std::size(kStopBits) == 3);
static_assert(EachValueOnce(kParities) && std::size(kParities) == 5);
static_assert(EachValueOnce(kFlowControls) && std::size(kFlowControls) == 4);

template <typename TEntry, std::size_t N, typename TEnum>
const TEntry& Find(const TEntry (&rows)[N], TEnum value) noexcept
{
    // Every value has a row (checked above); an out-of-range value gets the first.
    const auto* row = std::find_if(std::begin(rows), std::end(rows),
                                   [value](const TEntry& entry) { return entry.Value == value; });
    return row != std::end(rows) ? *row : rows[0];
}

// Leaves out ControlDTR, so the DTR setting has no influence on which preset is recognised.
TFlowControlFlags FlagsOf(const TComFlowControl& flags) noexcept
{
    return {flags.ControlRTS, flags.OutCTSFlow, flags.XonXoffOut, flags.XonXoffIn};
}

} // namespace

QString DefaultPortName()
{
    return QStringLiteral("/dev/ttyS0");
}

std::span<const TBaudRateEntry> BaudRateEntries() noexcept
{
    return kBaudRates;
}

std::span<const TDataBitsEntry> DataBitsEntries() noexcept
{
    return kDataBits;
}

std::span<const TStopBitsEntry> StopBitsEntries() noexcept
{
    return kStopBits;
}

std::span<const TParityEntry> ParityEntries() noexcept
{
    return kParities;
}

std::span<const TFlowControlEntry> FlowControlEntries() noexcept
{
    return kFlowControls;
}

// For brCustom the rate is 0, which TComPort takes as a sign to set no rate.
const TBaudRateEntry& EntryOf(TBaudRate rate) noexcept
{
    return Find(kBaudRates, rate);
}

const TDataBitsEntry& EntryOf(TDataBits bits) noexcept
{
    return Find(kDataBits, bits);
}

const TStopBitsEntry& EntryOf(TStopBits bits) noexcept
{
    return Find(kStopBits, bits);
}

const TParityEntry& EntryOf(TParityBits parity) noexcept
{
    return Find(kParities, parity);
}

const TFlowControlEntry& EntryOf(TFlowControl choice) noexcept
{
    return Find(kFlowControls, choice);
}

// All four flags must match a preset. Handshake RTS with OutCTSFlow off matches none and gives
// fcCustom, although FlowControlValue still maps it to hardware control.
TFlowControl FlowControlKind(const TComFlowControl& flags) noexcept
{
    for (const TFlowControlEntry& entry : kFlowControls) {
        if (entry.Flags && *entry.Flags == FlagsOf(flags)) {
            return entry.Value;
        }
    }
    return TFlowControl::fcCustom;
}

void ApplyFlowControl(TComFlowControl& flags, TFlowControl choice) noexcept
{
    const TFlowControlEntry& entry = EntryOf(choice);
    // Custom stands for whatever flags are already set, so they stay as they are.
    if (!entry.Flags) {
        return;
    }
    flags.ControlRTS = entry.Flags->ControlRTS;
    flags.OutCTSFlow = entry.Flags->OutCTSFlow;
    flags.XonXoffOut = entry.Flags->XonXoffOut;
    flags.XonXoffIn = entry.Flags->XonXoffIn;
}

QSerialPort::FlowControl FlowControlValue(const TComFlowControl& flow) noexcept
{
    // Either hardware flag is enough, and it wins over XON/XOFF because only one mode can be
    // returned.
    if (flow.ControlRTS == TRTSFlowControl::rtsHandshake || flow.OutCTSFlow) {
        return QSerialPort::HardwareControl;
    }
    // One direction is enough to select software control, which TComPort then expects to find on
    // in both directions.
    if (flow.XonXoffOut || flow.XonXoffIn) {
        return QSerialPort::SoftwareControl;
    }
    return QSerialPort::NoFlowControl;
}

} // namespace nolvar
