// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The settings of the serial link: what the setup dialog offers, what a TComPort holds, and
// what each choice asks of the serial port. Every setting has one table below; its rows are
// the entries of the dialog's list, in the order shown, each with its text and its value for
// the port. The dialog and the port both read these tables and nothing else.

#include <QSerialPort>
#include <QString>

#include <optional>
#include <span>

namespace nolvar {

enum class TBaudRate
{
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum class TDataBits
{
    dbFive,
    dbSix,
    dbSeven,
    dbEight
};
enum class TStopBits
{
    sbOneStopBit,
    sbOne5StopBits,
    sbTwoStopBits
};
enum class TParityBits
{
    prNone,
    prOdd,
    prEven,
    prMark,
    prSpace
};
enum class TRTSFlowControl
{
    rtsDisable,
    rtsEnable,
    rtsHandshake,
    rtsToggle
};
enum class TDTRFlowControl
{
    dtrDisable,
    dtrEnable,
    dtrHandshake
};

struct TComFlowControl
{
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;

    friend bool operator==(const TComFlowControl&, const TComFlowControl&) = default;
};

// The choices of the setup dialog's "Flow control" list.
enum class TFlowControl
{
    fcHardware,
    fcSoftware,
    fcNone,
    fcCustom
};

// The name of the system's first serial device, the port a new TComPort names.
QString DefaultPortName();

struct TComSettings
{
    QString Port = DefaultPortName();
    TBaudRate BaudRate = TBaudRate::br9600;
    TDataBits DataBits = TDataBits::dbEight;
    TStopBits StopBits = TStopBits::sbOneStopBit;
    TParityBits Parity = TParityBits::prNone;
    TComFlowControl FlowControl;

    friend bool operator==(const TComSettings&, const TComSettings&) = default;
};

// The four flags a flow-control choice sets; DTR control and DSR flow are never part of one.
struct TFlowControlFlags
{
    TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
    bool OutCTSFlow = false;
    bool XonXoffOut = false;
    bool XonXoffIn = false;

    friend bool operator==(const TFlowControlFlags&, const TFlowControlFlags&) = default;
};

// Rows of the setting tables: the setting, the text the dialog's list shows, and what the
// port is asked for.
struct TBaudRateEntry
{
    TBaudRate Value;
    const char* Text;
    qint32 Rate; // bits per second; 0 leaves the rate as the device driver has it
};
struct TDataBitsEntry
{
    TDataBits Value;
    const char* Text;
    QSerialPort::DataBits Bits;
};
struct TStopBitsEntry
{
    TStopBits Value;
    const char* Text;
    QSerialPort::StopBits Bits;
};
struct TParityEntry
{
    TParityBits Value;
    const char* Text;
    QSerialPort::Parity Parity;
};
struct TFlowControlEntry
{
    TFlowControl Value;
    const char* Text;
    std::optional<TFlowControlFlags> Flags; // none for "Custom": it keeps the flags as they are
};

// The tables, in the order the dialog lists them.
std::span<const TBaudRateEntry> BaudRateEntries() noexcept;
std::span<const TDataBitsEntry> DataBitsEntries() noexcept;
std::span<const TStopBitsEntry> StopBitsEntries() noexcept;
std::span<const TParityEntry> ParityEntries() noexcept;
std::span<const TFlowControlEntry> FlowControlEntries() noexcept;

// The row of a setting.
const TBaudRateEntry& EntryOf(TBaudRate rate) noexcept;
const TDataBitsEntry& EntryOf(TDataBits bits) noexcept;
const TStopBitsEntry& EntryOf(TStopBits bits) noexcept;
const TParityEntry& EntryOf(TParityBits parity) noexcept;
const TFlowControlEntry& EntryOf(TFlowControl choice) noexcept;

// Which list entry a set of flags shows ("Custom" for any mix the other three do not name).
TFlowControl FlowControlKind(const TComFlowControl& flags) noexcept;
// Applies a list entry; fcCustom changes nothing, and DTR and DSR flow are never touched.
void ApplyFlowControl(TComFlowControl& flags, TFlowControl choice) noexcept;

// The flow control the port is asked for. The system offers RTS/CTS handshake or XON/XOFF
// in both directions, not the finer flags: RTS handshake or CTS output flow asks for the
// handshake, either XON/XOFF flag for XON/XOFF; with both, the handshake wins. DSR flow and
// DTR handshake have no equivalent.
QSerialPort::FlowControl FlowControlValue(const TComFlowControl& flow) noexcept;

} // namespace nolvar
