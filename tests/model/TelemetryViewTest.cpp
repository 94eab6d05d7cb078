// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/TelemetryView.h"

#include "device/uNolvar.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace nolvar {
namespace {

// The cutter's events drive the view exactly as they drive the main window.
class TelemetryViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The data event hands over the cutter itself, because the value labels are built from its
        // current readings and not from the line alone. Both handlers capture this, and the
        // fixture owns cutter and view together, so the pointers hold for the whole test.
        cutter.setOnnewComData(
            [this](const std::string& data) { view.CutterNewComData(cutter, data); });
        // A timer event carries its own record, so the view needs no access to the cutter here.
        cutter.setOnnewTimerEvent([this](const std::string& kennung, TTimerRec aTimer) {
            view.CutterNewTimerEvent(kennung, aTimer);
        });
    }

    const TTelemetryTexts& texts() const { return view.texts(); }

    TCutter cutter;
    TTelemetryView view;
};

// No line has been read, so these are the view's own starting texts, dashes in place of voltages.
TEST_F(TelemetryViewTest, InitialTexts)
{
    EXPECT_EQ(texts().lbBattery, "battery  voltage: --,-- V");
    EXPECT_EQ(texts().lbCharging, "charging  voltage: --,-- V");
    EXPECT_EQ(texts().lbCapacity, "capacity  voltage: --,-- V");
    EXPECT_EQ(texts().lbCharge, "charge  : --,-- %");
    EXPECT_EQ(texts().lbBaroP, "Barometer    :");
    EXPECT_EQ(texts().lbBaroT, "Temperature   :");
    EXPECT_EQ(texts().lbAscentTimer, "ascent timer :");
    EXPECT_EQ(texts().lbdescenttimer, "descent timer :");
    for (const std::string& panel : texts().StatusBar1) {
        EXPECT_EQ(panel, "");
    }
    EXPECT_TRUE(texts().ListBox1.empty());
}

// A line that is not decoded still raises the data event. The value labels are then rewritten from
// a model without readings, which replaces the dashes by zeros, and the line goes into the list.
TEST_F(TelemetryViewTest, FirstUndecodedLineShowsTheZeroModel)
{
    cutter.readComData("hello");
    EXPECT_EQ(texts().lbBaroP, "pressure               :    0.00 hPa");
    EXPECT_EQ(texts().lbBaroT, "temperature        :    0.00 C");
    EXPECT_EQ(texts().lbBattery, "battery voltage       :   0.000 V");
    EXPECT_EQ(texts().lbCharging, "charging voltage     :   0.000 V");
    EXPECT_EQ(texts().lbCapacity, "capacity voltage      :   0.000 V (UC max : 0.00 V)");
    EXPECT_EQ(texts().lbCharge, "charge capacity    :  **  0.0 %  ");
    EXPECT_EQ(texts().ListBox1, (std::deque<std::string>{"-->  # hello"}));
    // Timer labels wait for their first timer event.
    EXPECT_EQ(texts().lbAscentTimer, "ascent timer :");
    EXPECT_EQ(texts().lbdescenttimer, "descent timer :");
    EXPECT_EQ(texts().StatusBar1[0], "");
}

TEST_F(TelemetryViewTest, ValueLabelsAfterReadings)
{
    cutter.readComData("ADC 1000 1000 2000");
    cutter.readComData("BARO 101325 2345 101300");
    cutter.readComData("UCMAX 125");
    EXPECT_EQ(texts().lbBaroP, "pressure               :    1013.00 hPa");
    EXPECT_EQ(texts().lbBaroT, "temperature        :    23.45 C");
    EXPECT_EQ(texts().lbBattery, "battery voltage       :   2.007 V");
    EXPECT_EQ(texts().lbCharging, "charging voltage     :   2.007 V");
    EXPECT_EQ(texts().lbCapacity, "capacity voltage      :   4.454 V (UC max : 12.50 V)");
    EXPECT_EQ(texts().lbCharge, "charge capacity    :  222.0 %  ");
    EXPECT_EQ(texts().ListBox1,
              (std::deque<std::string>{"-->  # UCMAX 125", "-->  # BARO 101325 2345 101300",
                                       "-->  # ADC 1000 1000 2000"}));
}

// The second ADC number is the charging voltage. At 400 counts the model holds 6.5 instead, and
// the percentage fits that divisor: 4.454 / 6.5 is 68.5 %. The two stars, absent at 1000 counts,
// mark this case.
TEST_F(TelemetryViewTest, LowChargingVoltageLeavesTheFallbackInTheModel)
{
    cutter.readComData("ADC 0 400 2000");
    EXPECT_EQ(cutter.lastLP(), 6.5L);
    EXPECT_EQ(texts().lbCharge, "charge capacity    :  **  68.5 %  ");
}

TEST_F(TelemetryViewTest, ListKeepsTheNewest20)
{
    for (int i = 1; i <= 21; ++i) {
        cutter.readComData("line " + std::to_string(i));
        EXPECT_EQ(texts().ListBox1.front(), "-->  # line " + std::to_string(i));
    }
    ASSERT_EQ(texts().ListBox1.size(), 20U);
    EXPECT_EQ(texts().ListBox1.back(), "-->  # line 2");
    cutter.readComData("line 22");
    EXPECT_EQ(texts().ListBox1.size(), 20U);
    EXPECT_EQ(texts().ListBox1.back(), "-->  # line 3");
}

// One received line and the four texts it must leave: both timer labels and the first two status
// panels. The other timer's label and panel are listed too, so a row also shows that they were not
// touched.
struct TTimerLabelCase
{
    const char* line;
    const char* ascentLabel;
    const char* descentLabel;
    const char* panel0;
    const char* panel1;
};

void PrintTo(const TTimerLabelCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.line));
}

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class TimerLabelTest : public TelemetryViewTest, public testing::WithParamInterface<TTimerLabelCase>
{};

// Each row starts with a new cutter and view, so a label without an event still has its starting
// text.
TEST_P(TimerLabelTest, LabelAndStatusPanel)
{
    const TTimerLabelCase& c = GetParam();
    cutter.readComData(c.line);
    EXPECT_EQ(texts().lbAscentTimer, c.ascentLabel);
    EXPECT_EQ(texts().lbdescenttimer, c.descentLabel);
    EXPECT_EQ(texts().StatusBar1[0], c.panel0);
    EXPECT_EQ(texts().StatusBar1[1], c.panel1);
    EXPECT_EQ(texts().StatusBar1[2], "");
    EXPECT_EQ(texts().StatusBar1[3], "");
}

// The first three numbers are enabled, pressure check and running. A running timer shows the last
// number as time, 125 being 2 min 5 sec; a stopped but enabled one shows the fifth as whole
// minutes and ignores the 125. The fourth is the pressure, 90000 giving 900.0 hPa in the label and
// 900 in the panel, shown only when the check is on.
INSTANTIATE_TEST_SUITE_P(
    Timers, TimerLabelTest,
    testing::Values(
        TTimerLabelCase{"AscTimer 1 1 0 90000 180 0",
                        "ascent timer (s)   :  180 min 0 sec (P+ 900.0 hPa)",
                        "descent timer :", "AscTimer   EN(1) check-P(1  P: 900 hPa) ", ""},
        // Running is tested before enabled.
        TTimerLabelCase{"AscTimer 0 0 1 0 180 125", "ascent timer (r)   :  2 min 5 sec (P-)",
                        "descent timer :", "AscTimer   EN(0) check-P(0) ", ""},
        TTimerLabelCase{"AscTimer 1 0 0 0 180 125", "ascent timer (s)   :  180 min 0 sec",
                        "descent timer :", "AscTimer   EN(1) check-P(0) ", ""},
        TTimerLabelCase{"AscTimer 0 1 0 90000 180 0", "ascent timer (!) : deactivated",
                        "descent timer :", "AscTimer   EN(0) check-P(1  P: 900 hPa) ", ""},
        TTimerLabelCase{"DescTimer 1 1 1 90000 240 61",
                        "ascent timer :", "descent timer (r)  :  1 min 1 sec (P+ 900.0 hPa)", "",
                        "DescTimer   EN(1) check-P(1  P: 900 hPa) "},
        TTimerLabelCase{"DescTimer 1 0 0 0 240 0", "ascent timer :",
                        "descent timer (s) :  240 min 0 sec", "", "DescTimer   EN(1) check-P(0) "},
        TTimerLabelCase{"DescTimer 0 0 0 0 0 0", "ascent timer :",
                        "descent timer (!) : deactivated", "", "DescTimer   EN(0) check-P(0) "},
        // The model takes these lines, the display does not.
        TTimerLabelCase{"xAscTimer 1 1 1 90000 180 0", "ascent timer :", "descent timer :", "", ""},
        TTimerLabelCase{"DescTimer2 1 1 1 90000 180 0", "ascent timer :", "descent timer :", "",
                        ""}));

// An ADC line rewrites the value labels but not the timer labels. "xAscTimer" changes the ascent
// timer in the model without updating the display, so the label still says running while the
// model's active is already false.
TEST_F(TelemetryViewTest, TimerLabelKeepsItsTextUntilTheNextEventOfItsTimer)
{
    cutter.readComData("AscTimer 1 0 1 0 180 125");
    cutter.readComData("DescTimer 0 0 0 0 0 0");
    cutter.readComData("ADC 1 2 3");
    cutter.readComData("xAscTimer 0 0 0 0 0 0");
    EXPECT_EQ(texts().lbAscentTimer, "ascent timer (r)   :  2 min 5 sec (P-)");
    EXPECT_EQ(texts().StatusBar1[0], "AscTimer   EN(1) check-P(0) ");
    EXPECT_EQ(cutter.AscentTimer().active, false);
}

// Works without a cutter: the record passed in is the only source, and 600 seconds become 10 min 0
// sec in either label, depending on the name.
TEST(TelemetryView, ReadsOnlyTheTimerItIsGiven)
{
    TTelemetryView view;
    const TTimerRec timer{true, 180, true, 90000, true, 600};
    view.CutterNewTimerEvent("AscTimer", timer);
    view.CutterNewTimerEvent("DescTimer", timer);
    EXPECT_EQ(view.texts().lbAscentTimer, "ascent timer (r)   :  10 min 0 sec (P+ 900.0 hPa)");
    EXPECT_EQ(view.texts().lbdescenttimer, "descent timer (r)  :  10 min 0 sec (P+ 900.0 hPa)");
    // The name must match exactly, including case. An empty record would have changed the label to
    // another text, so the unchanged one shows that both calls were ignored.
    view.CutterNewTimerEvent("asctimer", TTimerRec{});
    view.CutterNewTimerEvent("", TTimerRec{});
    EXPECT_EQ(view.texts().lbAscentTimer, "ascent timer (r)   :  10 min 0 sec (P+ 900.0 hPa)");
}

} // namespace
} // namespace nolvar
