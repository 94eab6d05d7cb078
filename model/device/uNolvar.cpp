// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/uNolvar.h"

#include "device/Protocol.h"
#include "device/SysUtils.h"

#include <array>

namespace nolvar {

namespace {

// A reading and the configured run time keep the low 16 bits of the integer.
std::uint16_t Low16(std::int32_t value) noexcept
{
    // Conversion to unsigned wraps modulo 2^32 and then 2^16, so it is defined for every input:
    // 65541 becomes 5 and -1 becomes 65535.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value));
}

long double HundredthsToUnits(std::int32_t hundredths) noexcept
{
    return static_cast<long double>(hundredths) / 100.0L;
}

// Cuts text into exactly N fields; false for any other number of fields.
template <std::size_t N>
bool SplitExactly(std::string_view text, std::array<std::string_view, N>& fields) noexcept
{
    return SplitFields(text, fields) == N;
}

} // namespace

// Counts up to 180 are cut to zero, so the result is never negative. A count of 1180 leaves 1000
// after the offset, and 1000 * 10.024 / 4096 gives about 2.447 V.
long double TSpannungsRec::getSpannung() const noexcept
{
    if (raw <= 180) {
        return 0.0L;
    }
    const int counts = raw - 180;
    return static_cast<long double>(counts) * 10.024L / 4096.0L;
}

std::string TSpannungsRec::SpannungtoStr() const
{
    return Format("%1.3f V", {getSpannung()});
}

std::string TTimerRec::counttoTimeStr() const
{
    const std::int32_t minutes = countdown / 60;
    // The remainder after whole minutes: a countdown of 125 gives 2 min 5 sec. Division truncates
    // toward zero, so -65 gives -1 and -5.
    const std::int32_t seconds = countdown - 60 * minutes;
    if (checkPressure) {
        return Format(" %d min %d sec (P+ %4.1f hPa)",
                      {minutes, seconds, HundredthsToUnits(pressure)});
    }
    return Format(" %d min %d sec (P-)", {minutes, seconds});
}

std::string TTimerRec::inittoTimeStr() const
{
    // counter holds whole minutes, which is why the seconds argument below is a constant 0.
    const std::int32_t minutes = counter;
    if (checkPressure) {
        return Format(" %d min %d sec (P+ %4.1f hPa)",
                      {minutes, std::int32_t{0}, HundredthsToUnits(pressure)});
    }
    return Format(" %d min %d sec", {minutes, std::int32_t{0}});
}

std::string TTimerRec::statusStr() const
{
    std::string status = enable ? "   EN(1) " : "   EN(0) ";
    if (checkPressure) {
        status += Format("check-P(1  P:%4.0f hPa) ", {HundredthsToUnits(pressure)});
    } else {
        status += "check-P(0) ";
    }
    return status;
}

// The kind of the line picks the decoder, and the decoder's result is kept in FLastDecoded. The
// data event comes last, so its handler already sees the new state, and it is raised even when
// decoding failed.
void TCutter::readComData(const std::string& str)
{
    FLastKind = LineKind(str);
    switch (FLastKind) {
    case TLineKind::Supply:
        FLastDecoded = readADC(str);
        break;
    case TLineKind::Barometer:
        FLastDecoded = readBARO(str);
        break;
    case TLineKind::AscentTimer:
        FLastDecoded = readTimer(FAscentTimer, str);
        break;
    case TLineKind::DescentTimer:
        FLastDecoded = readTimer(FDescentTimer, str);
        break;
    case TLineKind::CutoffVoltage:
        FLastDecoded = readUCMAX(str);
        break;
    case TLineKind::Firing: // a firing message is only shown
    case TLineKind::Other:
        // Clears the result of the line before; otherwise LastLineDecoded would still report that
        // one.
        FLastDecoded = false;
        break;
    }
    // Calling an empty std::function throws std::bad_function_call, so a cutter without a handler
    // has to skip this.
    if (FnewComData) {
        FnewComData(" # " + str);
    }
}

// Field 0 is not converted; field 1 holds tenths of a volt, so "65" is stored as 6.5. The old
// cut-off voltage stays unless the whole line decodes.
bool TCutter::readUCMAX(std::string_view text)
{
    std::array<std::string_view, 2> fields;
    long double tenths = 0.0L;
    if (!SplitExactly(text, fields) || !TryStrToFloat(fields[1], tenths)) {
        return false;
    }
    FUCcutoff = tenths / 10.0L;
    return true;
}

// Each count is stored as soon as it converts. If field 3 fails, the battery and charging readings
// are already new while the capacitor reading and FlastLP are still the old ones.
bool TCutter::readADC(std::string_view text)
{
    std::array<std::string_view, 4> fields;
    if (!SplitExactly(text, fields)) {
        return false;
    }
    std::int32_t value = 0;
    if (!TryStrToInt(fields[1], value)) {
        return false;
    }
    FUBatterie.raw = Low16(value);
    if (!TryStrToInt(fields[2], value)) {
        return false;
    }
    FULadepumpe.raw = Low16(value);
    if (!TryStrToInt(fields[3], value)) {
        return false;
    }
    FUKondensator.raw = Low16(value);
    // Reached only when all three counts converted. It also replaces a 6.5 V that ChargePercent
    // may have stored earlier.
    FlastLP = FULadepumpe.getSpannung();
    return true;
}

bool TCutter::readBARO(std::string_view text)
{
    std::array<std::string_view, 4> fields;
    if (!SplitExactly(text, fields)) {
        return false;
    }
    // Read once, so all three fields of the line are parsed with the same decimal separator.
    // Values arrive in hundredths: "101325" becomes 1013.25.
    const char separator = FormatSettings().DecimalSeparator;
    long double hundredths = 0.0L;
    if (!TryStrToFloat(fields[1], hundredths, separator)) {
        return false;
    }
    FBaro_P = hundredths / 100.0L;
    if (!TryStrToFloat(fields[2], hundredths, separator)) {
        return false;
    }
    FBaro_T = hundredths / 100.0L;
    if (!TryStrToFloat(fields[3], hundredths, separator)) {
        return false;
    }
    FBaro_PFilter = hundredths / 100.0L;
    return true;
}

bool TCutter::readTimer(TTimerRec& timer, std::string_view text)
{
    std::array<std::string_view, 7> fields;
    if (!SplitExactly(text, fields)) {
        return false;
    }
    // Flags cannot fail: exactly "1" means true and any other text, even "01", means false. They
    // are stored before the numbers, so they change even if a number below is rejected.
    timer.enable = fields[1] == "1";
    timer.checkPressure = fields[2] == "1";
    timer.active = fields[3] == "1";
    std::int32_t value = 0;
    if (!TryStrToInt(fields[4], value)) {
        return false;
    }
    timer.pressure = value;
    if (!TryStrToInt(fields[5], value)) {
        return false;
    }
    // Only the run time is cut to 16 bits; the threshold and the countdown keep the full signed
    // 32-bit value.
    timer.counter = Low16(value);
    if (!TryStrToInt(fields[6], value)) {
        return false;
    }
    timer.countdown = value;
    // Reached only after all fields converted, so a handler never gets a half-updated record. A
    // handler that throws does not change the result: the line still counts as decoded.
    if (FnewTimerEvent) {
        // The display must never stop the decoding of the line: whatever the handler
        // throws is dropped here.
        try {
            FnewTimerEvent(std::string(fields[0]), timer);
        } catch (...) {
        }
    }
    return true;
}

std::string TCutter::Pressure() const
{
    return Format("pressure               :    %2.2f hPa", {FBaro_PFilter});
}

std::string TCutter::Temperature() const
{
    return Format("temperature        :    %2.2f C", {FBaro_T});
}

std::string TCutter::U_Batterie() const
{
    return FUBatterie.SpannungtoStr();
}

std::string TCutter::U_Kondensator() const
{
    return FUKondensator.SpannungtoStr();
}

std::string TCutter::U_Ladepumpe() const
{
    return FULadepumpe.SpannungtoStr();
}

std::string TCutter::U_Ccutoff() const
{
    return Format("UC max : %2.2f V", {FUCcutoff});
}

// Expresses the capacitor voltage as a percentage of the charging voltage. The result has no upper
// limit: 3 V against 6 V gives 50, but 9 V against 6 V gives 150.
long double TCutter::ChargePercent(bool* estimated)
{
    const long double charging = FULadepumpe.getSpannung();
    const long double capacitor = FUKondensator.getSpannung();
    // Exactly 1.0 V still counts as unusable. The limit also keeps the division below away from a
    // zero divisor.
    const bool fallback = charging <= 1.0L;
    if (estimated != nullptr) {
        *estimated = fallback;
    }
    if (!fallback) {
        return capacitor * 100.0L / charging;
    }
    // No usable charging voltage: fall back to the last one, or to 6.5 V.
    if (FlastLP < 1.0L) {
        // From here on the divisor is at least 1.0. With 6.5 V stored, a capacitor at 2.6 V reads
        // as 40 percent, and the value stays until the next complete supply line.
        FlastLP = 6.5L;
    }
    return capacitor * 100.0L / FlastLP;
}

// The level and its marker come from one ChargePercent call, so they always belong together: an
// estimated 40 is written " **  40.0 % ".
std::string TCutter::Ladung()
{
    bool estimated = false;
    const long double percent = ChargePercent(&estimated);
    return estimated ? Format(" **  %3.1f %% ", {percent}) : Format(" %3.1f %% ", {percent});
}

} // namespace nolvar
