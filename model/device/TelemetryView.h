// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/NewestLines.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace nolvar {

class TCutter;
struct TTimerRec;

// Every text the main window shows, computed without widgets. The receive pipeline
// (ReceivePipeline.h) binds the cutter's two events to the handlers here and hands the
// texts to the window and the tools with every line.
struct TTelemetryTexts
{
    std::string lbBattery = "battery  voltage: --,-- V";
    std::string lbCharging = "charging  voltage: --,-- V";
    std::string lbCapacity = "capacity  voltage: --,-- V";
    std::string lbCharge = "charge  : --,-- %";
    std::string lbBaroP = "Barometer    :";
    std::string lbBaroT = "Temperature   :";
    std::string lbAscentTimer = "ascent timer :";
    std::string lbdescenttimer = "descent timer :";
    std::array<std::string, 4> StatusBar1; // panels 2 and 3 are never written
    TNewestLines ListBox1;                 // newest first
};

// The value labels' texts by the name of the label that shows them, in the window's order.
inline std::array<std::pair<std::string_view, const std::string*>, 8>
LabelTexts(const TTelemetryTexts& texts)
{
    return {{
        {"lbBattery", &texts.lbBattery},
        {"lbCharging", &texts.lbCharging},
        {"lbCapacity", &texts.lbCapacity},
        {"lbCharge", &texts.lbCharge},
        {"lbBaroP", &texts.lbBaroP},
        {"lbBaroT", &texts.lbBaroT},
        {"lbAscentTimer", &texts.lbAscentTimer},
        {"lbdescenttimer", &texts.lbdescenttimer},
    }};
}

class TTelemetryView
{
public:
    static constexpr std::size_t kMaxListEntries = 20;

    // After every line: rewrites the six value labels from the cutter's text properties
    // (reading them in the window's order, so Ladung may store 6.5 V in the model) and
    // puts "--> " and data at the top of the list, dropping the oldest entry past 20.
    void CutterNewComData(TCutter& cutter, const std::string& data);

    // After a decoded timer line: kennung "AscTimer" rewrites status panel 0 and
    // lbAscentTimer, "DescTimer" panel 1 and lbdescenttimer; any other kennung nothing.
    void CutterNewTimerEvent(const std::string& kennung, const TTimerRec& aTimer);

    const TTelemetryTexts& texts() const noexcept { return FTexts; }

private:
    TTelemetryTexts FTexts;
};

} // namespace nolvar
