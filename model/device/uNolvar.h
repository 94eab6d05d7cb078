// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The device model.
//
// Bytes from the serial line go into TReceivePipeline (ReceivePipeline.h), the one owner
// of the line splitter (LineSplitter.h), the cutter and the display texts. Every complete
// line goes to TCutter::readComData, which decodes it into the cutter's last reported
// state and raises onnewTimerEvent (decoded timer lines) and then onnewComData (every
// line); TTelemetryView (TelemetryView.h) builds from them every text the main window
// shows, and the pipeline hands one immutable record per line, with the decoded numbers
// and those texts, to its listeners: the window, the tools, the flight log, the plots.
// Commands go the other way through the builders of Protocol.h. Nothing here knows of
// ports or windows.

#include "device/Protocol.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace nolvar {

// One raw converter count of the device.
struct TSpannungsRec
{
    std::uint16_t raw = 0;

    // The reading in volts: 0 up to a count of 180, else (raw - 180) * 10.024 / 4096.
    long double getSpannung() const noexcept;
    // "%1.3f V" with getSpannung.
    std::string SpannungtoStr() const;
};

// One device timer as last reported.
struct TTimerRec
{
    bool enable = false;
    std::uint16_t counter = 0; // configured run time, minutes
    bool checkPressure = false;
    std::int32_t pressure = 0; // threshold, hundredths of a hPa
    bool active = false;
    std::int32_t countdown = 0; // remaining run time, seconds

    // Remaining time of a running timer: " %d min %d sec (P+ %4.1f hPa)" or
    // " %d min %d sec (P-)".
    std::string counttoTimeStr() const;
    // Configured time of a timer that is not running: " %d min %d sec (P+ %4.1f hPa)" or
    // " %d min %d sec", seconds always 0.
    std::string inittoTimeStr() const;
    // "   EN(1) " / "   EN(0) " then "check-P(1  P:%4.0f hPa) " or "check-P(0) ".
    std::string statusStr() const;

    friend bool operator==(const TTimerRec&, const TTimerRec&) = default;
};

// One received line, prepared for display (" # " and the line).
using TnewComDataEvent = std::function<void(const std::string& data)>;
// A timer record was updated: kennung is field 0 of the line, aTimer a copy of the record.
using TnewTimerEvent = std::function<void(const std::string& kennung, TTimerRec aTimer)>;

class TCutter
{
public:
    // Decodes one received line (without its line end) and then raises onnewComData.
    // Lines that do not decode change nothing or, when a number field fails to convert,
    // keep the values stored before that field. An error thrown by the onnewTimerEvent
    // handler is dropped; one thrown by the onnewComData handler passes to the caller.
    void readComData(const std::string& str);

    // Display texts, computed afresh on every read.
    std::string Pressure() const; // filtered pressure
    std::string Temperature() const;
    std::string U_Batterie() const;
    std::string U_Kondensator() const;
    std::string U_Ladepumpe() const;
    std::string U_Ccutoff() const;
    // Charge level in percent. Not const: with a charging voltage of 1.0 V or less and a
    // last charging voltage below 1.0 V, it stores 6.5 V as the last charging voltage.
    std::string Ladung();
    // The same level as a number; estimated tells whether it is the fallback (the text's
    // "**"). Stores 6.5 V as Ladung does.
    long double ChargePercent(bool* estimated = nullptr);

    const TnewComDataEvent& onnewComData() const noexcept { return FnewComData; }
    void setOnnewComData(TnewComDataEvent handler) { FnewComData = std::move(handler); }
    const TnewTimerEvent& onnewTimerEvent() const noexcept { return FnewTimerEvent; }
    void setOnnewTimerEvent(TnewTimerEvent handler) { FnewTimerEvent = std::move(handler); }

    // The stored state, for tools and tests.
    const TSpannungsRec& UBatterie() const noexcept { return FUBatterie; }
    const TSpannungsRec& ULadepumpe() const noexcept { return FULadepumpe; }
    const TSpannungsRec& UKondensator() const noexcept { return FUKondensator; }
    long double UCcutoff() const noexcept { return FUCcutoff; }
    long double lastLP() const noexcept { return FlastLP; }
    const TTimerRec& AscentTimer() const noexcept { return FAscentTimer; }
    const TTimerRec& DescentTimer() const noexcept { return FDescentTimer; }
    long double Baro_T() const noexcept { return FBaro_T; }
    long double Baro_P() const noexcept { return FBaro_P; }
    long double Baro_PFilter() const noexcept { return FBaro_PFilter; }
    // The kind of the last line read, and whether all of its fields decoded.
    TLineKind LastLineKind() const noexcept { return FLastKind; }
    bool LastLineDecoded() const noexcept { return FLastDecoded; }

private:
    // Each returns whether every field of the line decoded.
    bool readUCMAX(std::string_view text);
    bool readADC(std::string_view text);
    bool readBARO(std::string_view text);
    bool readTimer(TTimerRec& timer, std::string_view text);

    TnewComDataEvent FnewComData;
    TnewTimerEvent FnewTimerEvent;
    TSpannungsRec FUBatterie;
    TSpannungsRec FULadepumpe;
    TSpannungsRec FUKondensator;
    long double FUCcutoff = 0.0L;
    long double FlastLP = 0.0L;
    TTimerRec FAscentTimer;
    TTimerRec FDescentTimer;
    long double FBaro_T = 0.0L;
    long double FBaro_P = 0.0L;
    long double FBaro_PFilter = 0.0L;
    TLineKind FLastKind = TLineKind::Other;
    bool FLastDecoded = false;
};

} // namespace nolvar
