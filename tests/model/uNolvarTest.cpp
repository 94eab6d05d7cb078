// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/uNolvar.h"

#include "device/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvar {

// Feeds text lines to TCutter::readComData and checks three results: the decoded state, the order
// of the handler calls and the texts built from that state. The decoding tests start from a cutter
// primed with distinct values, apply one line, and compare a TState snapshot with a copy of the
// primed state changed by the case. The primed fixture installs its handlers after priming, so the
// event list holds nothing but what the tested line raised. Voltage, charge and timer texts are
// checked by tables of their own. The PrintTo overloads sit in the namespaces of their types,
// where GoogleTest finds them by argument-dependent lookup when a comparison fails.
void PrintTo(const TTimerRec& t, std::ostream* os)
{
    *os << "{enable " << t.enable << ", counter " << t.counter << ", checkPressure "
        << t.checkPressure << ", pressure " << t.pressure << ", active " << t.active
        << ", countdown " << t.countdown << "}";
}

namespace {

long double Volts(std::uint16_t raw)
{
    return TSpannungsRec{raw}.getSpannung();
}

struct TSpannungCase
{
    // Counts up to 180 give 0 V, and above that the voltage is (raw - 180) * 10.024 / 4096. For
    // 1000 this is 820 * 10.024 / 4096 = 2.006758 V, shown as "2.007 V".
    std::uint16_t raw;
    long double volts;
    const char* text;
};

void PrintTo(const TSpannungCase& c, std::ostream* os)
{
    *os << "raw " << c.raw;
}

class SpannungTest : public testing::TestWithParam<TSpannungCase>
{};

TEST_P(SpannungTest, ConvertsCountsToVolts)
{
    const TSpannungCase& c = GetParam();
    const TSpannungsRec reading{c.raw};
    // The table gives volts to six decimals, so the tolerance is half a unit of the last one.
    EXPECT_NEAR(static_cast<double>(reading.getSpannung()), static_cast<double>(c.volts), 5e-7)
        << c.raw;
    EXPECT_EQ(reading.SpannungtoStr(), c.text);
}

// 180 and 181 sit on both sides of the offset: an unsigned subtraction without the lower limit
// would turn counts below 180 into huge voltages. 4095 is the largest 12-bit count, but 65535
// converts by the same formula and is not capped.
INSTANTIATE_TEST_SUITE_P(Counts, SpannungTest,
                         testing::Values(TSpannungCase{0, 0.0L, "0.000 V"},
                                         TSpannungCase{180, 0.0L, "0.000 V"},
                                         TSpannungCase{181, 0.002447L, "0.002 V"},
                                         TSpannungCase{1000, 2.006758L, "2.007 V"},
                                         TSpannungCase{2000, 4.454023L, "4.454 V"},
                                         TSpannungCase{4095, 9.581045L, "9.581 V"},
                                         TSpannungCase{65535, 159.941045L, "159.941 V"}));

TEST(Spannung, MultipliesBeforeDividingInExtendedPrecision)
{
    // Compared without a tolerance, so the constant and the intermediate product have to be long
    // double. Where long double is wider than double, a step done in double would round
    // differently and fail here. Other tests rely on this exactness when they compare lastLP with
    // Volts().
    EXPECT_EQ(Volts(1000), 820.0L * 10.024L / 4096.0L);
    EXPECT_EQ(Volts(181), 10.024L / 4096.0L);
}

// The decoded state, comparable as a whole so that a test also sees what must not change.
struct TState
{
    std::uint16_t battery = 0;
    std::uint16_t charging = 0;
    std::uint16_t capacitor = 0;
    long double lastLP = 0.0L;
    long double cutoff = 0.0L;
    long double baroP = 0.0L;
    long double baroT = 0.0L;
    long double baroPFilter = 0.0L;
    TTimerRec ascent;
    TTimerRec descent;

    // Compares the long double members exactly. Expected values therefore have to be literals or
    // Volts() results that round just as the decoder's own division does, such as 0.7L for 7 / 10.
    bool operator==(const TState&) const = default;
};

// The casts to double are for display alone; two states that differ beyond double precision
// compare unequal yet may print the same voltages.
void PrintTo(const TState& s, std::ostream* os)
{
    *os << "ADC " << s.battery << ' ' << s.charging << ' ' << s.capacitor << ", lastLP "
        << static_cast<double>(s.lastLP) << ", UCMAX " << static_cast<double>(s.cutoff) << ", BARO "
        << static_cast<double>(s.baroP) << ' ' << static_cast<double>(s.baroT) << ' '
        << static_cast<double>(s.baroPFilter) << ", ascent ";
    PrintTo(s.ascent, os);
    *os << ", descent ";
    PrintTo(s.descent, os);
}

TState StateOf(const TCutter& cutter)
{
    // The initialisers are matched by position, so they must follow the declaration order of
    // TState. Swapping two members of the same type there would compile and silently mix up their
    // values.
    return {cutter.UBatterie().raw, cutter.ULadepumpe().raw, cutter.UKondensator().raw,
            cutter.lastLP(),        cutter.UCcutoff(),       cutter.Baro_P(),
            cutter.Baro_T(),        cutter.Baro_PFilter(),   cutter.AscentTimer(),
            cutter.DescentTimer()};
}

// The state after the priming lines, so that "unchanged" differs from "zero".
TState Primed()
{
    TState s;
    s.battery = 500;
    s.charging = 600;
    s.capacitor = 700;
    // lastLP is the voltage of the second ADC field, the charging one: (600 - 180) * 10.024 /
    // 4096, about 1.028 V.
    s.lastLP = Volts(600);
    // UCMAX arrives in tenths of a volt, so 7 becomes 0.7.
    s.cutoff = 0.7L;
    // BARO values arrive in hundredths: 100 200 300 become 1, 2 and 3.
    s.baroP = 1.0L;
    s.baroT = 2.0L;
    s.baroPFilter = 3.0L;
    // The line and the record order their fields differently. "AscTimer 1 0 1 111 22 33" carries
    // enable, checkPressure, active, pressure, counter, countdown, while the record lists enable,
    // counter, checkPressure, pressure, active, countdown. The two timers have opposite flags and
    // different numbers, so a mix-up between them shows.
    s.ascent = {true, 22, false, 111, true, 33};
    s.descent = {false, 55, true, 444, false, 66};
    return s;
}

class CutterTest : public testing::Test
{
protected:
    // Primes before installing the handlers; the other way round, the five priming lines would
    // already be in events and the exact comparisons of the tests would fail.
    void SetUp() override
    {
        for (const char* line : {"ADC 500 600 700", "BARO 100 200 300", "UCMAX 7",
                                 "AscTimer 1 0 1 111 22 33", "DescTimer 0 1 0 444 55 66"}) {
            cutter.readComData(line);
        }
        // A fatal failure in SetUp keeps the test body from running, so no test compares against a
        // state that was not reached.
        ASSERT_EQ(StateOf(cutter), Primed());
        // Both handlers append to the same list, which is how the tests see the order between
        // timer events and shown lines.
        cutter.setOnnewComData(
            [this](const std::string& data) { events.push_back("data:" + data); });
        cutter.setOnnewTimerEvent([this](const std::string& kennung, TTimerRec aTimer) {
            events.push_back("timer:" + kennung);
            timers.push_back(aTimer);
        });
    }

    TCutter cutter;
    std::vector<std::string> events;
    std::vector<TTimerRec> timers;
};

struct TDecodeCase
{
    const char* line;
    // A plain function pointer, which the captureless lambdas of the tables convert to. It
    // receives a copy of Primed(), so a case names just the members that differ.
    void (*change)(TState&); // what the line changes in the primed state
    // Holds the text of the line's field 0, which need not be exactly "AscTimer" or "DescTimer";
    // nullptr means that no timer event may come.
    const char* kennung;     // the timer event, if any
};

// PrintToString adds quotes, so a trailing space or an empty line stays visible in the failure
// text.
void PrintTo(const TDecodeCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.line));
}

// Takes the parameter through WithParamInterface because CutterTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class DecodeTest : public CutterTest, public testing::WithParamInterface<TDecodeCase>
{};

TEST_P(DecodeTest, StoresFieldByFieldAndAlwaysShowsTheLine)
{
    const TDecodeCase& c = GetParam();
    TState expected = Primed();
    c.change(expected);
    cutter.readComData(c.line);
    EXPECT_EQ(StateOf(cutter), expected) << '"' << c.line << '"';

    // The whole list is compared, so a repeated, missing or misplaced event fails. A timer event
    // has to come before the shown line, and the line is shown even when nothing in it could be
    // decoded.
    std::vector<std::string> expectedEvents;
    if (c.kennung != nullptr) {
        expectedEvents.push_back("timer:" + std::string(c.kennung));
    }
    expectedEvents.push_back("data: # " + std::string(c.line));
    EXPECT_EQ(events, expectedEvents);
}

void Unchanged(TState&) {}

// An ADC line needs exactly four fields, separated by a space or a comma. A doubled or trailing
// space adds an empty field and makes five, so nothing is stored; "ADC 1000 2000" has three and is
// ignored too. Case matters in the keyword. With the right count, fields are stored one by one
// until one fails to convert, so "ADC 1000 x 3000" still changes the battery value.
INSTANTIATE_TEST_SUITE_P(Adc, DecodeTest,
                         testing::Values(TDecodeCase{"ADC 1000 2000 3000",
                                                     [](TState& s) {
                                                         s.battery = 1000;
                                                         s.charging = 2000;
                                                         s.capacitor = 3000;
                                                         s.lastLP = Volts(2000);
                                                     },
                                                     nullptr},
                                         TDecodeCase{"ADC,1000,2000,3000",
                                                     [](TState& s) {
                                                         s.battery = 1000;
                                                         s.charging = 2000;
                                                         s.capacitor = 3000;
                                                         s.lastLP = Volts(2000);
                                                     },
                                                     nullptr},
                                         TDecodeCase{"ADC  1000 2000 3000", Unchanged, nullptr},
                                         TDecodeCase{"ADC 1000 2000 3000 ", Unchanged, nullptr},
                                         TDecodeCase{"ADC 1000 2000", Unchanged, nullptr},
                                         TDecodeCase{"ADC 1000 x 3000",
                                                     [](TState& s) { s.battery = 1000; }, nullptr},
                                         TDecodeCase{"ADC 1000 2000 3000x",
                                                     [](TState& s) {
                                                         // The third field fails, so the capacitor keeps 700.
                                                         // lastLP also stays at Volts(600) although the
                                                         // charging value is already 2000, because it is
                                                         // updated after the complete line has decoded.
                                                         s.battery = 1000;
                                                         s.charging = 2000;
                                                     },
                                                     nullptr},
                                         TDecodeCase{"ADC $3E8 70000 -1",
                                                     [](TState& s) {
                                                         // "$" introduces hexadecimal, so $3E8 is 1000.
                                                         // Values outside 16 bits wrap instead of failing:
                                                         // 70000 - 65536 = 4464, and -1 becomes 65535. lastLP
                                                         // is computed from the wrapped value.
                                                         s.battery = 1000;
                                                         s.charging = 4464;
                                                         s.capacitor = 65535;
                                                         s.lastLP = Volts(4464);
                                                     },
                                                     nullptr},
                                         TDecodeCase{"ADC 0 0 0",
                                                     [](TState& s) {
                                                         s.battery = 0;
                                                         s.charging = 0;
                                                         s.capacitor = 0;
                                                         s.lastLP = 0.0L;
                                                     },
                                                     nullptr},
                                         // ADC is tested first; its third field fails here.
                                         TDecodeCase{"BARO 101325 2345 ADC",
                                                     [](TState& s) {
                                                         // The keyword is found in the last field, yet the
                                                         // values are read by position, so the barometer
                                                         // numbers land in the ADC members: 101325 - 65536 =
                                                         // 35789. The BARO members stay as primed because the
                                                         // line is not tried again as a BARO line.
                                                         s.battery = 35789;
                                                         s.charging = 2345;
                                                     },
                                                     nullptr},
                                         TDecodeCase{"adc 1 2 3", Unchanged, nullptr},
                                         TDecodeCase{"ADC 1 2 3 AscTimer", Unchanged, nullptr}));

// These fields are read as floating-point numbers and then scaled, unlike the integer ADC fields.
// Exponents and fractions are accepted and "$7D" is not. BARO needs four fields and UCMAX two, so
// a trailing space again blocks decoding. Text in front of UCMAX, as in "FireAscentUCMAX 125",
// leaves the cutoff unchanged.
INSTANTIATE_TEST_SUITE_P(
    BaroAndUcmax, DecodeTest,
    testing::Values(TDecodeCase{"BARO 101325 2345 101300",
                                [](TState& s) {
                                    s.baroP = 1013.25L;
                                    s.baroT = 23.45L;
                                    s.baroPFilter = 1013.0L;
                                },
                                nullptr},
                    TDecodeCase{"BARO 101325 x 101300", [](TState& s) { s.baroP = 1013.25L; },
                                nullptr},
                    TDecodeCase{"BARO 3E8 -550 1e2",
                                [](TState& s) {
                                    // "3E8" is an exponent here: 3 * 10^8 / 100 = 3000000, whereas
                                    // "$3E8" in an ADC line is 1000. Likewise 1e2 / 100 = 1.
                                    s.baroP = 3000000.0L;
                                    s.baroT = -5.5L;
                                    s.baroPFilter = 1.0L;
                                },
                                nullptr},
                    TDecodeCase{"BARO 101325 2345", Unchanged, nullptr},
                    TDecodeCase{"UCMAX 125", [](TState& s) { s.cutoff = 12.5L; }, nullptr},
                    TDecodeCase{"UCMAX 12.5", [](TState& s) { s.cutoff = 1.25L; }, nullptr},
                    TDecodeCase{"UCMAX 125 ", Unchanged, nullptr},
                    TDecodeCase{"UCMAX $7D", Unchanged, nullptr},
                    TDecodeCase{"FireAscentUCMAX 125", Unchanged, nullptr},
                    TDecodeCase{"FireDescentUCMAX 125", Unchanged, nullptr},
                    TDecodeCase{"", Unchanged, nullptr}));

// A timer line needs seven fields. A flag is true just for the text "1"; "01", "true" and an empty
// field give false without failing the line. The counter wraps at 16 bits (70000 becomes 4464)
// while the countdown keeps its sign. A line with capital "EE" in it is left undecoded wherever
// the letters stand, but lower-case "$ee" is read as 238.
INSTANTIATE_TEST_SUITE_P(
    Timers, DecodeTest,
    testing::Values(
        TDecodeCase{"AscTimer 1 1 0 90000 180 0",
                    [](TState& s) { s.ascent = {true, 180, true, 90000, false, 0}; }, "AscTimer"},
        TDecodeCase{"DescTimer 0 1 1 50000 60 3599",
                    [](TState& s) { s.descent = {false, 60, true, 50000, true, 3599}; },
                    "DescTimer"},
        TDecodeCase{"AscTimer 01 1 true 90000 180 0",
                    [](TState& s) { s.ascent = {false, 180, true, 90000, false, 0}; }, "AscTimer"},
        TDecodeCase{"AscTimer,1,,1,90000,180,0",
                    [](TState& s) { s.ascent = {true, 180, false, 90000, true, 0}; }, "AscTimer"},
        TDecodeCase{"AscTimer 1 1 1 90000 70000 -5",
                    [](TState& s) { s.ascent = {true, 4464, true, 90000, true, -5}; }, "AscTimer"},
        TDecodeCase{"AscTimer 0 0 0 $ee 0 0",
                    [](TState& s) { s.ascent = {false, 0, false, 238, false, 0}; }, "AscTimer"},
        TDecodeCase{"AscTimer 1 1 1 EE 180 0", Unchanged, nullptr},
        TDecodeCase{"AscTimerEE 0 0 0 1 2 3", Unchanged, nullptr},
        TDecodeCase{"DescTimer 1 1 1 1 2 3 EE", Unchanged, nullptr},
        TDecodeCase{"AscTimer 1 1 0 90000 180", Unchanged, nullptr},
        // A field that fails keeps the flags and fields before it and raises no event.
        TDecodeCase{"AscTimer 0 1 0 90000 x 0",
                    [](TState& s) {
                        // Flags and pressure come before the counter in the line, so they are
                        // replaced while counter 22 and countdown 33 stay from the primed record.
                        s.ascent.enable = false;
                        s.ascent.checkPressure = true;
                        s.ascent.active = false;
                        s.ascent.pressure = 90000;
                    },
                    nullptr},
        TDecodeCase{"DescTimer 1 0 1 x 1 2",
                    [](TState& s) {
                        // Pressure is the first number, so its failure leaves the flags as the
                        // sole change; 444, 55 and 66 remain.
                        s.descent.enable = true;
                        s.descent.checkPressure = false;
                        s.descent.active = true;
                    },
                    nullptr},
        TDecodeCase{"xAscTimer 1 1 0 90000 180 0",
                    [](TState& s) { s.ascent = {true, 180, true, 90000, false, 0}; }, "xAscTimer"},
        // AscTimer is tested before DescTimer: the ascent timer takes the line and the event
        // carries field 0 as it stands.
        TDecodeCase{"DescTimer AscTimer 1 0 5 6 7",
                    [](TState& s) { s.ascent = {false, 6, true, 5, false, 7}; }, "DescTimer"},
        TDecodeCase{"ascTimer 1 1 0 90000 180 0", Unchanged, nullptr}));

TEST_F(CutterTest, TimerEventCarriesACopyOfTheUpdatedRecordBeforeTheLine)
{
    cutter.readComData("DescTimer 1 0 1 0 240 125");
    ASSERT_EQ(timers.size(), 1U);
    EXPECT_EQ(timers[0], (TTimerRec{true, 240, false, 0, true, 125}));
    // The record passed to the handler equals the stored one, so the timer was updated before the
    // event was raised.
    EXPECT_EQ(timers[0], cutter.DescentTimer());
    EXPECT_EQ(events,
              (std::vector<std::string>{"timer:DescTimer", "data: # DescTimer 1 0 1 0 240 125"}));
}

TEST_F(CutterTest, HandlersSeeTheNewState)
{
    std::string seen;
    // Replaces the fixture's handler and reads the model from inside the call. Had the line been
    // shown before decoding, the primed count 500 would give "0.783 V".
    cutter.setOnnewComData([&](const std::string&) { seen = cutter.U_Batterie(); });
    cutter.readComData("ADC 1000 0 0");
    EXPECT_EQ(seen, "2.007 V");
}

TEST_F(CutterTest, TimerHandlerErrorsAreDropped)
{
    // An exception from the timer handler is swallowed inside readComData. The timer keeps its new
    // values and the line is still shown afterwards.
    cutter.setOnnewTimerEvent(
        [](const std::string&, TTimerRec) { throw std::runtime_error("display failed"); });
    EXPECT_NO_THROW(cutter.readComData("AscTimer 1 1 0 90000 180 0"));
    EXPECT_EQ(cutter.AscentTimer(), (TTimerRec{true, 180, true, 90000, false, 0}));
    EXPECT_EQ(events, (std::vector<std::string>{"data: # AscTimer 1 1 0 90000 180 0"}));

    // An int is not derived from std::exception, so this needs a handler that catches every type.
    cutter.setOnnewTimerEvent([](const std::string&, TTimerRec) { throw 42; });
    EXPECT_NO_THROW(cutter.readComData("DescTimer 1 1 0 1 2 3"));
    EXPECT_EQ(events.size(), 2U);
}

TEST_F(CutterTest, ComDataHandlerErrorsPassToTheCaller)
{
    cutter.setOnnewComData([](const std::string&) { throw std::runtime_error("list failed"); });
    // Unlike the timer handler, an exception from this one reaches the caller. The cutoff was
    // stored before the call and is not rolled back.
    EXPECT_THROW(cutter.readComData("UCMAX 125"), std::runtime_error);
    EXPECT_EQ(cutter.UCcutoff(), 12.5L);
}

TEST(Cutter, StartsAtZeroAndDecodesWithoutHandlers)
{
    TCutter cutter;
    EXPECT_EQ(StateOf(cutter), TState{});
    // An unset handler reads back as an empty function, which tests false. Calling an empty
    // std::function throws, so the two lines below also show that decoding checks for a handler
    // first.
    EXPECT_FALSE(cutter.onnewComData());
    EXPECT_FALSE(cutter.onnewTimerEvent());
    cutter.readComData("ADC 1000 2000 3000");
    cutter.readComData("AscTimer 1 1 0 90000 180 0");
    EXPECT_EQ(cutter.UKondensator().raw, 3000);
    EXPECT_EQ(cutter.AscentTimer().counter, 180);
}

TEST(Cutter, EmptyLineIsShownAsThePrefixAlone)
{
    TCutter cutter;
    std::vector<std::string> data;
    cutter.setOnnewComData([&](const std::string& d) { data.push_back(d); });
    cutter.readComData("");
    // A line without a known keyword changes no values but is still passed on for display, with
    // the same " # " in front.
    cutter.readComData("FireAscent done");
    EXPECT_EQ(data, (std::vector<std::string>{" # ", " # FireAscent done"}));
}

// Texts of the model.

TEST(CutterTexts, FreshModelShowsZeros)
{
    TCutter cutter;
    EXPECT_EQ(cutter.U_Batterie(), "0.000 V");
    EXPECT_EQ(cutter.U_Ladepumpe(), "0.000 V");
    EXPECT_EQ(cutter.U_Kondensator(), "0.000 V");
    EXPECT_EQ(cutter.U_Ccutoff(), "UC max : 0.00 V");
    EXPECT_EQ(cutter.Pressure(), "pressure               :    0.00 hPa");
    EXPECT_EQ(cutter.Temperature(), "temperature        :    0.00 C");
    EXPECT_EQ(cutter.Ladung(), " **  0.0 % ");
    // Ladung() is more than a read: with a last charging voltage below 1.0 V it stores 6.5 V as
    // the divisor. This check has to follow the call above, since lastLP starts at 0.
    EXPECT_EQ(cutter.lastLP(), 6.5L);
}

TEST(CutterTexts, BarometerAndCutoff)
{
    TCutter cutter;
    cutter.readComData("BARO 101325 2345 101300");
    cutter.readComData("UCMAX 125");
    // The text shows the filtered pressure, the third field, and not the first one, which would
    // read 1013.25.
    EXPECT_EQ(cutter.Pressure(), "pressure               :    1013.00 hPa");
    EXPECT_EQ(cutter.Temperature(), "temperature        :    23.45 C");
    EXPECT_EQ(cutter.U_Ccutoff(), "UC max : 12.50 V");
    // -0.4 / 100 = -0.004 rounds to zero and has to appear without a minus sign.
    cutter.readComData("BARO 0 -0.4 5");
    EXPECT_EQ(cutter.Temperature(), "temperature        :    0.00 C");
    EXPECT_EQ(cutter.Pressure(), "pressure               :    0.05 hPa");
    cutter.readComData("BARO 0 -1234 0.4");
    EXPECT_EQ(cutter.Temperature(), "temperature        :    -12.34 C");
    EXPECT_EQ(cutter.Pressure(), "pressure               :    0.00 hPa");
}

// One ADC line, the charge text it leads to, and the divisor left behind. The charge is the
// capacitor voltage as a percentage of the charging voltage; " ** " marks a text for which the
// present charging voltage was below 1.0 V and the stored one was used.
struct TLadungCase
{
    const char* line;
    const char* text;
    long double lastLPAfter;
};

void PrintTo(const TLadungCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.line));
}

class LadungTest : public testing::TestWithParam<TLadungCase>
{};

TEST_P(LadungTest, DividesByTheChargingVoltageOrFallsBack)
{
    TCutter cutter;
    cutter.readComData(GetParam().line);
    // Ladung() has to run before lastLP() is compared, because it may replace the stored value. A
    // new TCutter per case keeps that change from reaching the next one.
    EXPECT_EQ(cutter.Ladung(), GetParam().text);
    EXPECT_EQ(cutter.lastLP(), GetParam().lastLPAfter);
}

// For counts 1000 and 2000 the charge is 4.454 / 2.007 = 222.0 %. With 400 the charging voltage is
// about 0.54 V, so the divisor becomes 6.5: 4.454 / 6.5 = 68.5 %. The limit lies between 588
// (0.998 V) and 589 (1.001 V).
INSTANTIATE_TEST_SUITE_P(Levels, LadungTest,
                         testing::Values(
                             // A level above 100 is not limited.
                             TLadungCase{"ADC 0 1000 2000", " 222.0 % ", Volts(1000)},
                             TLadungCase{"ADC 0 400 2000", " **  68.5 % ", 6.5L},
                             // 588 gives just under 1.0 V, 589 just over.
                             TLadungCase{"ADC 0 588 2000", " **  68.5 % ", 6.5L},
                             TLadungCase{"ADC 0 589 589", " 100.0 % ", Volts(589)},
                             TLadungCase{"ADC 0 0 0", " **  0.0 % ", 6.5L}));

TEST(CutterTexts, FallbackStaysUntilTheNextCompleteAdcLine)
{
    TCutter cutter;
    cutter.readComData("ADC 0 400 2000");
    EXPECT_LT(cutter.lastLP(), 1.0L);
    EXPECT_EQ(cutter.Ladung(), " **  68.5 % ");
    // The second call finds 6.5 already stored and still shows the mark, because the mark depends
    // on the present charging voltage and not on the stored divisor.
    EXPECT_EQ(cutter.Ladung(), " **  68.5 % ");
    EXPECT_EQ(cutter.lastLP(), 6.5L);

    // A last charging voltage of 1.0 V or more stays the divisor; an incomplete ADC line
    // does not replace it.
    cutter.readComData("ADC 0 1000 2000");
    // The charging count 400 is stored before the third field fails, but lastLP keeps Volts(1000).
    // The result is the marked text with the earlier divisor: 4.454 / 2.007 = 222.0 %.
    cutter.readComData("ADC 0 400 x");
    EXPECT_EQ(cutter.Ladung(), " **  222.0 % ");
    EXPECT_EQ(cutter.lastLP(), Volts(1000));

    cutter.readComData("ADC 0 400 2000");
    // A complete line overwrites the divisor even with a value below 1.0 V; the fallback returns
    // at the next Ladung() call.
    EXPECT_EQ(cutter.lastLP(), Volts(400));
}

struct TTimerTextCase
{
    TTimerRec timer;
    // Built from the countdown in seconds, while the set time below comes from the counter in
    // minutes.
    const char* running;
    const char* set;
    const char* status;
};

void PrintTo(const TTimerTextCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.running));
}

class TimerTextTest : public testing::TestWithParam<TTimerTextCase>
{};

TEST_P(TimerTextTest, RunningSetAndStatus)
{
    const TTimerTextCase& c = GetParam();
    EXPECT_EQ(c.timer.counttoTimeStr(), c.running);
    EXPECT_EQ(c.timer.inittoTimeStr(), c.set);
    EXPECT_EQ(c.timer.statusStr(), c.status);
}

// The most negative countdown, which cannot be negated in 32 bits. Division towards zero gives
// -35791394 minutes and a remainder of -8 seconds.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Minutes and seconds are both cut towards zero and carry the sign, so -75 is "-1 min -15 sec".
// Pressure is held in hundredths of hPa and appears when checkPressure is set; otherwise the
// running text ends in "(P-)" and the set text has no ending. Halves round away from zero: 90050
// is 900.5, shown as 901 in the status, and -12345 is -123.45, shown as -123.5.
INSTANTIATE_TEST_SUITE_P(Texts, TimerTextTest,
                         testing::Values(TTimerTextCase{{true, 180, false, 0, true, 125},
                                                        " 2 min 5 sec (P-)",
                                                        " 180 min 0 sec",
                                                        "   EN(1) check-P(0) "},
                                         TTimerTextCase{{false, 180, true, 90000, false, -75},
                                                        " -1 min -15 sec (P+ 900.0 hPa)",
                                                        " 180 min 0 sec (P+ 900.0 hPa)",
                                                        "   EN(0) check-P(1  P: 900 hPa) "},
                                         TTimerTextCase{{true, 0, true, 500, false, 59},
                                                        " 0 min 59 sec (P+  5.0 hPa)",
                                                        " 0 min 0 sec (P+  5.0 hPa)",
                                                        "   EN(1) check-P(1  P:   5 hPa) "},
                                         TTimerTextCase{{true, 65535, true, 90050, true, 3600},
                                                        " 60 min 0 sec (P+ 900.5 hPa)",
                                                        " 65535 min 0 sec (P+ 900.5 hPa)",
                                                        "   EN(1) check-P(1  P: 901 hPa) "},
                                         TTimerTextCase{{true, 1, true, -12345, true, -59},
                                                        " 0 min -59 sec (P+ -123.5 hPa)",
                                                        " 1 min 0 sec (P+ -123.5 hPa)",
                                                        "   EN(1) check-P(1  P:-123 hPa) "},
                                         TTimerTextCase{{false, 7, false, 5, false, kMin},
                                                        " -35791394 min -8 sec (P-)",
                                                        " 7 min 0 sec",
                                                        "   EN(0) check-P(0) "},
                                         TTimerTextCase{{true, 7, true, 123456789, false, 0},
                                                        " 0 min 0 sec (P+ 1234567.9 hPa)",
                                                        " 7 min 0 sec (P+ 1234567.9 hPa)",
                                                        "   EN(1) check-P(1  P:1234568 hPa) "}));

class DecimalCommaTest : public testing::Test
{
protected:
    void SetUp() override { FormatSettings().DecimalSeparator = ','; }
    // The separator is a setting shared by the whole process, so it has to be put back or later
    // tests would format and parse with a comma.
    void TearDown() override { FormatSettings().DecimalSeparator = '.'; }
};

TEST_F(DecimalCommaTest, EveryFixedPointTextUsesTheComma)
{
    TCutter cutter;
    cutter.readComData("ADC 1000 1000 2000");
    cutter.readComData("BARO 101325 2345 101300");
    cutter.readComData("UCMAX 125");
    EXPECT_EQ(cutter.U_Batterie(), "2,007 V");
    EXPECT_EQ(cutter.Pressure(), "pressure               :    1013,00 hPa");
    EXPECT_EQ(cutter.Temperature(), "temperature        :    23,45 C");
    EXPECT_EQ(cutter.U_Ccutoff(), "UC max : 12,50 V");
    EXPECT_EQ(cutter.Ladung(), " 222,0 % ");
    const TTimerRec timer{true, 180, true, 90000, true, 125};
    EXPECT_EQ(timer.counttoTimeStr(), " 2 min 5 sec (P+ 900,0 hPa)");
    // The status rounds the pressure to whole hPa, so no separator appears in it.
    EXPECT_EQ(timer.statusStr(), "   EN(1) check-P(1  P: 900 hPa) ");
}

TEST_F(DecimalCommaTest, OnlyWholeValuesDecode)
{
    TCutter cutter;
    // With a comma as separator, "12.5" is not a number and the cutoff keeps its initial 0.
    // Parsing depends on the same setting as the formatting.
    cutter.readComData("UCMAX 12.5");
    EXPECT_EQ(cutter.UCcutoff(), 0.0L);
    cutter.readComData("UCMAX 125");
    EXPECT_EQ(cutter.UCcutoff(), 12.5L);
}

} // namespace
} // namespace nolvar
