// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Protocol.h"

#include "device/SysUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nolvar {
namespace {

using Fields = std::vector<std::string_view>;

struct TSplitCase
{
    const char* line;
    Fields fields;
};

void PrintTo(const TSplitCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.line));
}

class SplitFieldsTest : public testing::TestWithParam<TSplitCase>
{};

TEST_P(SplitFieldsTest, CutsAtEverySpaceAndComma)
{
    const TSplitCase& c = GetParam();
    EXPECT_EQ(SplitFields(c.line), c.fields);

    std::string_view first[2];
    EXPECT_EQ(SplitFields(c.line, first), c.fields.size());
    for (std::size_t i = 0; i < 2 && i < c.fields.size(); ++i) {
        EXPECT_EQ(first[i], c.fields[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitFieldsTest,
    testing::Values(TSplitCase{"ADC 1000 2000 3000", {"ADC", "1000", "2000", "3000"}},
                    TSplitCase{"ADC,1000,2000,3000", {"ADC", "1000", "2000", "3000"}},
                    TSplitCase{"ADC, 1000", {"ADC", "", "1000"}},
                    TSplitCase{"ADC  1000 2000 3000", {"ADC", "", "1000", "2000", "3000"}},
                    TSplitCase{"ADC 1000 2000 3000 ", {"ADC", "1000", "2000", "3000", ""}},
                    TSplitCase{" A", {"", "A"}}, TSplitCase{"A,,B", {"A", "", "B"}},
                    TSplitCase{"", {""}}, TSplitCase{" ", {"", ""}},
                    TSplitCase{"a\tb;c\rd", {"a\tb;c\rd"}}));

TEST(CommandLine, PlainCommandsEndInACarriageReturnOnly)
{
    const std::pair<TPlainCommand, const char*> commands[] = {
        {TPlainCommand::FireAscent, "FIREascent\r"}, {TPlainCommand::FireDescent, "FIREdescent\r"},
        {TPlainCommand::LoadBatOn, "LOADBATon\r"},   {TPlainCommand::LoadBatOff, "LOADBAToff\r"},
        {TPlainCommand::Discharge, "DISCHARGE\r"},   {TPlainCommand::StartTimer, "START_TIMER\r"},
        {TPlainCommand::ResetAll, "RESETall\r"},     {TPlainCommand::SaveTimer, "SAVE_TIMER\r"},
    };
    for (const auto& [command, text] : commands) {
        EXPECT_EQ(CommandLine(command), text);
    }
    EXPECT_THROW(CommandLine(static_cast<TPlainCommand>(99)), std::invalid_argument);
}

TEST(CommandLine, SetPressureFromTypedTextGoesOutAsTyped)
{
    EXPECT_EQ(SetPressureLine(std::string_view("950")), "SETPRESSURE 950\r");
    EXPECT_EQ(SetPressureLine(std::string_view(" 950")), "SETPRESSURE  950\r");
    EXPECT_EQ(SetPressureLine(std::string_view("+$3B6")), "SETPRESSURE +$3B6\r");
}

TEST(CommandLine, SetPressureFromValueIsDecimal)
{
    EXPECT_EQ(SetPressureLine(StrToInt("0950")), "SETPRESSURE 950\r");
    EXPECT_EQ(SetPressureLine(1000), "SETPRESSURE 1000\r");
    EXPECT_EQ(SetPressureLine(StrToInt("$3E8")), "SETPRESSURE 1000\r");
    EXPECT_EQ(SetPressureLine(-5), "SETPRESSURE -5\r");
    EXPECT_EQ(SetPressureLine(std::numeric_limits<std::int32_t>::min()),
              "SETPRESSURE -2147483648\r");
    EXPECT_EQ(SetPressureLine(1234567), "SETPRESSURE 1234567\r");
}

TEST(CommandLine, TimerConfiguration)
{
    EXPECT_EQ(SetAscLine(true, "180"), "SET_ASC 1 0 180 0\r");
    EXPECT_EQ(SetAscLine(false, "0180"), "SET_ASC 0 0 0180 0\r");
    EXPECT_EQ(SetDscLine(true, true, "240", "900"), "SET_DSC 1 1 240 900\r");
    EXPECT_EQ(SetDscLine(true, false, "240", "900"), "SET_DSC 1 0 240 900\r");
    EXPECT_EQ(SetDscLine(false, true, " 5", "$384"), "SET_DSC 0 1  5 $384\r");
    EXPECT_EQ(SetDscLine(false, false, "1", "2"), "SET_DSC 0 0 1 2\r");
}

TEST(CommandLine, ChargingVoltageInUnitsOf100Millivolts)
{
    EXPECT_EQ(UlpLine(6000 / 100), "ULP 60\r");
    EXPECT_EQ(UlpLine(StrToInt("6099") / 100), "ULP 60\r");
    EXPECT_EQ(UlpLine(StrToInt("99") / 100), "ULP 0\r");
    EXPECT_EQ(UlpLine(StrToInt("-150") / 100), "ULP -1\r");
}

// A control character typed or pasted into a field must never reach the wire, where a CR
// or LF would cut one command into two.
TEST(CommandLine, TypedTextOutsidePrintableAsciiIsRefused)
{
    const std::string bad[] = {"9\r50",
                               "950\n",
                               "9\t50",
                               "95\x7f",
                               std::string("9\0"
                                           "50",
                                           4),
                               "9\x80",
                               "9\xff",
                               "\xe9"};
    for (const std::string& text : bad) {
        EXPECT_THROW(SetPressureLine(std::string_view(text)), ECommandText);
        EXPECT_THROW(SetAscLine(true, text), ECommandText);
        EXPECT_THROW(SetDscLine(true, true, text, "900"), ECommandText);
        EXPECT_THROW(SetDscLine(true, true, "240", text), ECommandText);
    }
    // The printable range ends on both sides where it should.
    EXPECT_EQ(SetPressureLine(std::string_view(" ~")), "SETPRESSURE  ~\r");
    EXPECT_EQ(SetAscLine(true, ""), "SET_ASC 1 0  0\r");
}

} // namespace
} // namespace nolvar
