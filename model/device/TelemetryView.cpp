// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TelemetryView.h"

#include "device/SysUtils.h"
#include "device/uNolvar.h"

namespace nolvar {

// Reads all seven texts into locals before touching a label, so an exception while reading leaves
// the old display whole. Seven texts fill six labels, since the cut-off text shares the
// capacitor's.
void TTelemetryView::CutterNewComData(TCutter& cutter, const std::string& data)
{
    // The window reads the properties in this order; Ladung last, as it may write the model.
    const std::string pressure = cutter.Pressure();
    const std::string temperature = cutter.Temperature();
    const std::string battery = cutter.U_Batterie();
    const std::string charging = cutter.U_Ladepumpe();
    const std::string capacitor = cutter.U_Kondensator();
    const std::string cutoff = cutter.U_Ccutoff();
    const std::string charge = cutter.Ladung();

    FTexts.lbBaroP = pressure;
    FTexts.lbBaroT = temperature;
    // Format takes string views here, which point into the locals above; those stay alive until
    // the function returns.
    FTexts.lbBattery = Format("battery voltage       :   %s", {battery});
    FTexts.lbCharging = Format("charging voltage     :   %s", {charging});
    FTexts.lbCapacity = Format("capacity voltage      :   %s (%s)", {capacitor, cutoff});
    FTexts.lbCharge = Format("charge capacity    : %s ", {charge});

    // The data already carries the " # " put on by TCutter::readComData, so a received line X is
    // listed as "-->  # X".
    FTexts.ListBox1.push_front("--> " + data, kMaxListEntries);
}

void TTelemetryView::CutterNewTimerEvent(const std::string& kennung, const TTimerRec& aTimer)
{
    // active is tested before enable, so a running timer shows its remaining time whatever its
    // enable flag says; only an idle one falls through to the configured time or "deactivated".
    if (kennung == "AscTimer") {
        FTexts.StatusBar1[0] = kennung + aTimer.statusStr();
        if (aTimer.active) {
            FTexts.lbAscentTimer = Format("ascent timer (r)   : %s", {aTimer.counttoTimeStr()});
        } else if (aTimer.enable) {
            FTexts.lbAscentTimer = Format("ascent timer (s)   : %s", {aTimer.inittoTimeStr()});
        } else {
            FTexts.lbAscentTimer = "ascent timer (!) : deactivated";
        }
    }
    // A name can equal only one of the two constants, so at most one panel and one label change
    // per call.
    if (kennung == "DescTimer") {
        FTexts.StatusBar1[1] = kennung + aTimer.statusStr();
        if (aTimer.active) {
            FTexts.lbdescenttimer = Format("descent timer (r)  : %s", {aTimer.counttoTimeStr()});
        } else if (aTimer.enable) {
            FTexts.lbdescenttimer = Format("descent timer (s) : %s", {aTimer.inittoTimeStr()});
        } else {
            FTexts.lbdescenttimer = "descent timer (!) : deactivated";
        }
    }
}

} // namespace nolvar
