// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvar::sim {
namespace {

// Checks that TCommandReader cuts a stream of bytes into commands at each carriage return, however
// the bytes are split into batches, and that EscapeText makes control bytes readable. Each case
// here gives the batches to feed in order and the commands expected from all of them together. The
// reader keeps unfinished text between calls of Feed until a carriage return or Clear ends it.
struct TReaderCase
{
    const char* name;
    std::vector<std::string> batches;
    std::vector<TReceivedCommand> expected;
};

class CommandReaderCases : public ::testing::TestWithParam<TReaderCase>
{};

TEST_P(CommandReaderCases, CutsCommandsAtTheCarriageReturn)
{
    TCommandReader reader;
    std::vector<TReceivedCommand> commands;
    // One reader takes all the batches, so "FIRE", "asc" and "ent\r" must join into FIREascent.
    for (const std::string& batch : GetParam().batches) {
        for (TReceivedCommand& command : reader.Feed(batch))
            commands.push_back(std::move(command));
    }
    EXPECT_EQ(commands, GetParam().expected);
}

const std::string kLongest(TCommandReader::kMaxCommandLength, 'A');

// One line feed straight after a carriage return is dropped, even when it opens the next batch;
// others are text. A command over the limit comes back once, as an empty text with the flag true,
// and the next one is read normally. The binary case gives its length, since the zero byte would
// otherwise end the literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandReaderCases,
    ::testing::Values(
        TReaderCase{"one", {"FIREascent\r"}, {{"FIREascent"}}},
        TReaderCase{"two_in_one_batch", {"LOADBATon\rDISCHARGE\r"}, {{"LOADBATon"}, {"DISCHARGE"}}},
        TReaderCase{"split", {"FIRE", "asc", "ent\r"}, {{"FIREascent"}}},
        TReaderCase{"no_cr_yet", {"FIREascent"}, {}},
        TReaderCase{"lf_after_cr_dropped", {"A\r\nB\r\n"}, {{"A"}, {"B"}}},
        TReaderCase{"lf_after_cr_in_next_batch", {"A\r", "\nB\r"}, {{"A"}, {"B"}}},
        TReaderCase{"second_lf_kept", {"A\r\n\nB\r"}, {{"A"}, {"\nB"}}},
        TReaderCase{"lone_lf_is_text", {"A\nB\r"}, {{"A\nB"}}},
        TReaderCase{"lf_alone_ends_nothing", {"FIREascent\n"}, {}},
        TReaderCase{"empty", {"\r\r"}, {{""}, {""}}},
        TReaderCase{"longest_kept", {kLongest + "\r"}, {{kLongest}}},
        TReaderCase{
            "one_more_is_too_long", {kLongest + "B\rRESETall\r"}, {{"", true}, {"RESETall"}}},
        TReaderCase{"too_long_across_batches",
                    {kLongest, "BBBB", "BB\r", "SAVE_TIMER\r"},
                    {{"", true}, {"SAVE_TIMER"}}},
        TReaderCase{
            "binary_is_text", {std::string("A\0\xff", 3) + "\r"}, {{std::string("A\0\xff", 3)}}}),
    [](const ::testing::TestParamInfo<TReaderCase>& c) { return std::string(c.param.name); });

TEST(CommandReader, ClearDropsAPartlyReceivedCommand)
{
    TCommandReader reader;
    EXPECT_TRUE(reader.Feed("FIRE").empty());
    reader.Clear();
    EXPECT_EQ(reader.Feed("DISCHARGE\r"), std::vector<TReceivedCommand>{{"DISCHARGE"}});
    // No carriage return follows, so without Clear these bytes would spoil the "A" below.
    reader.Feed(std::string(300, 'x'));
    reader.Clear();
    EXPECT_EQ(reader.Feed("A\r"), std::vector<TReceivedCommand>{{"A"}});
}

TEST(EscapeText, WritesControlCharactersVisibly)
{
    EXPECT_EQ(EscapeText("SET_ASC 1 0 180 0"), "SET_ASC 1 0 180 0");
    EXPECT_EQ(EscapeText("a\r\n\tb"), "a\\r\\n\\tb");
    // The length is given because the text starts with a zero byte.
    EXPECT_EQ(EscapeText(std::string("\0\x1b\x7f\x80\xff", 5)), "\\x00\\x1b\\x7f\\x80\\xff");
    // Doubling the backslash keeps real ones apart from those that start an escape.
    EXPECT_EQ(EscapeText("back\\slash"), "back\\\\slash");
    // With the flag set, spaces and commas are escaped as well.
    EXPECT_EQ(EscapeText("A B,C", true), "A\\x20B\\x2cC");
}

} // namespace
} // namespace nolvar::sim
