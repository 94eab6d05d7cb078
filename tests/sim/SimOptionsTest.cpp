// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvar::sim {
namespace {

TEST(SimOptions, DefaultsNeedOnlyTheLink)
{
    const TSimOptions o = ParseSimOptions({"--link", "/tmp/cutter"});
    EXPECT_EQ(o.link, "/tmp/cutter");
    EXPECT_EQ(o.speed, 1.0);
    EXPECT_EQ(o.device.rates.adc, 1.0);
    EXPECT_EQ(o.device.rates.baro, 1.0);
    EXPECT_EQ(o.device.rates.timer, 1.0);
    EXPECT_EQ(o.device.rates.ucmax, 1.0);
    EXPECT_FALSE(o.seed.has_value());
    EXPECT_EQ(o.duration, 0.0);
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.faults.lineEnd, TLineEnd::CrLf);
    EXPECT_FALSE(o.faults.garbage);
    EXPECT_FALSE(o.faults.badFields);
    EXPECT_EQ(o.overlong, 0u);
    EXPECT_EQ(o.flood, 0u);
    EXPECT_EQ(o.unplugAfter, 0.0);
}

TEST(SimOptions, ReadsEveryOption)
{
    const TSimOptions o = ParseSimOptions({"--link=/tmp/c",
                                           "--speed",
                                           "60",
                                           "--adc-hz",
                                           "2",
                                           "--baro-hz=0.5",
                                           "--timer-hz",
                                           "0",
                                           "--ucmax-hz",
                                           "0.2",
                                           "--ascent-rate",
                                           "6",
                                           "--burst-alt",
                                           "25000",
                                           "--seed",
                                           "4294967295",
                                           "--duration",
                                           "1.5",
                                           "--quiet",
                                           "--garbage",
                                           "--line-end",
                                           "lf",
                                           "--overlong",
                                           "2000",
                                           "--bad-fields",
                                           "--flood",
                                           "500",
                                           "--unplug-after",
                                           "10",
                                           "--unplug-for",
                                           "2.5",
                                           "--unplug-every",
                                           "30"});
    EXPECT_EQ(o.link, "/tmp/c");
    EXPECT_EQ(o.speed, 60.0);
    EXPECT_EQ(o.device.rates.adc, 2.0);
    EXPECT_EQ(o.device.rates.baro, 0.5);
    EXPECT_EQ(o.device.rates.timer, 0.0);
    EXPECT_EQ(o.device.rates.ucmax, 0.2);
    EXPECT_EQ(o.device.flight.ascentRate, 6.0);
    EXPECT_EQ(o.device.flight.burstAltitude, 25000.0);
    EXPECT_EQ(o.seed, 4294967295u);
    EXPECT_EQ(o.duration, 1.5);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.faults.garbage);
    EXPECT_EQ(o.faults.lineEnd, TLineEnd::Lf);
    EXPECT_EQ(o.overlong, 2000u);
    EXPECT_TRUE(o.faults.badFields);
    EXPECT_EQ(o.flood, 500u);
    EXPECT_EQ(o.unplugAfter, 10.0);
    EXPECT_EQ(o.unplugFor, 2.5);
    EXPECT_EQ(o.unplugEvery, 30.0);
}

TEST(SimOptions, UnplugEveryAloneAlsoTimesTheFirstUnplug)
{
    EXPECT_EQ(ParseSimOptions({"--link", "x", "--unplug-every", "7"}).unplugAfter, 7.0);
}

TEST(SimOptions, HelpNeedsNoLink)
{
    EXPECT_TRUE(ParseSimOptions({"--help"}).help);
}

class BadSimOptions : public ::testing::TestWithParam<std::vector<std::string>>
{};

TEST_P(BadSimOptions, AreRefused)
{
    EXPECT_THROW(ParseSimOptions(GetParam()), EUsage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSimOptions,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--speed", "2"},
                      std::vector<std::string>{"--link"},
                      std::vector<std::string>{"--link", "x", "--bogus"},
                      std::vector<std::string>{"--link", "x", "stray"},
                      std::vector<std::string>{"--link", "x", "--speed", "0"},
                      std::vector<std::string>{"--link", "x", "--speed", "fast"},
                      std::vector<std::string>{"--link", "x", "--speed", "2x"},
                      std::vector<std::string>{"--link", "x", "--speed", "nan"},
                      std::vector<std::string>{"--link", "x", "--adc-hz", "-1"},
                      std::vector<std::string>{"--link", "x", "--line-end", "crlf2"},
                      std::vector<std::string>{"--link", "x", "--seed", "-1"},
                      std::vector<std::string>{"--link", "x", "--seed", "4294967296"},
                      std::vector<std::string>{"--link", "x", "--flood", "1.5"},
                      std::vector<std::string>{"--link", "x", "--flood", ""},
                      std::vector<std::string>{"--link", "x", "--quiet=1"},
                      std::vector<std::string>{"--link", "x", "--duration"}));

} // namespace
} // namespace nolvar::sim
