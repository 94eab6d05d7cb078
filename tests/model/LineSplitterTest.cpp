// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/LineSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvar {
namespace {

// Keeps one splitter and the lines it has delivered through a whole test, so a test can feed a
// stream in pieces and look at both the lines and the rest between them.
class LineSplitterTest : public testing::Test
{
protected:
    void Feed(std::string_view batch)
    {
        splitter.Add(batch, [this](const std::string& line) { lines.push_back(line); });
    }

    TLineSplitter splitter;
    std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

TEST_F(LineSplitterTest, TwoLinesInOneBatchComeInOrder)
{
    Feed("ADC 1 2 3\r\nBARO 4 5 6\r\n");
    EXPECT_EQ(lines, (Lines{"ADC 1 2 3", "BARO 4 5 6"}));
    EXPECT_TRUE(splitter.Pending().empty());
}

TEST_F(LineSplitterTest, LineInTwoBatchesComesOnceWhenComplete)
{
    Feed("ADC 10");
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(splitter.Pending(), "ADC 10");
    Feed("00 2000 3000\r\nUCM");
    EXPECT_EQ(lines, (Lines{"ADC 1000 2000 3000"}));
    EXPECT_EQ(splitter.Pending(), "UCM");
}

// A CR at the end of a batch may be half of a pair, so it waits in the rest until the next byte
// decides.
TEST_F(LineSplitterTest, PairSplitBetweenBatches)
{
    Feed("first\r");
    EXPECT_TRUE(lines.empty());
    Feed("\nsecond\r");
    Feed("\n");
    EXPECT_EQ(lines, (Lines{"first", "second"}));
}

TEST_F(LineSplitterTest, LoneCarriageReturnOrLineFeedIsPartOfTheLine)
{
    Feed("a\rb\nc\n\r\r\r\n");
    // Of the three CRs in a row the last belongs to the pair, and the other two stay in the line.
    EXPECT_EQ(lines, (Lines{"a\rb\nc\n\r\r"}));
}

TEST_F(LineSplitterTest, CarriageReturnBeforeThePairStaysInTheLine)
{
    // The second CR breaks the match begun by the first but starts a new one. A matcher that
    // simply gave up there would miss the pair.
    Feed("UCMAX 125\r");
    Feed("\r");
    Feed("\n");
    EXPECT_EQ(lines, (Lines{"UCMAX 125\r"}));
}

TEST_F(LineSplitterTest, PairAfterPairIsAnEmptyLine)
{
    Feed("\r\n\r\nx\r\n\r");
    Feed("\n");
    EXPECT_EQ(lines, (Lines{"", "", "x", ""}));
}

TEST_F(LineSplitterTest, TextBeforeTheFirstPairIsAFirstLine)
{
    Feed("0 90000 180 0\r\nAscTimer 1 1 0 90000 180 0\r\n");
    EXPECT_EQ(lines, (Lines{"0 90000 180 0", "AscTimer 1 1 0 90000 180 0"}));
}

TEST_F(LineSplitterTest, AllByteValuesPassUnchanged)
{
    std::string line;
    for (int c = 0; c < 256; ++c) {
        // CR is left out because, followed by the LF, it would end the line early: code 10 comes
        // before code 13, but the closing pair needs its own CR. Zero and LF are included, so the
        // line must be handled by length.
        if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
    Feed(line + "\r\n");
    EXPECT_EQ(lines, (Lines{line}));
}

TEST_F(LineSplitterTest, RestOf1023Stays)
{
    Feed(std::string(1023, 'a'));
    EXPECT_EQ(splitter.Pending().size(), 1023U);
    // The rest and the pair make 1025 bytes together, yet the line arrives, because lines are cut
    // out before the rest is measured.
    Feed("\r\n");
    EXPECT_EQ(lines, (Lines{std::string(1023, 'a')}));
}

TEST_F(LineSplitterTest, RestOf1024IsDroppedWhole)
{
    // Neither batch reaches the limit; their sum of 1024 does. The whole rest goes, not just the
    // excess, so the next line starts with the new text.
    Feed(std::string(1000, 'a'));
    Feed(std::string(24, 'b'));
    EXPECT_TRUE(splitter.Pending().empty());
    Feed("tail\r\n");
    EXPECT_EQ(lines, (Lines{"tail"}));
}

TEST_F(LineSplitterTest, RestIsMeasuredAfterCutting)
{
    // A long line that is complete in its batch is delivered; only the rest after the last
    // pair counts towards the limit.
    const std::string longLine(3000, 'x');
    Feed(std::string(1020, 'y'));
    // Completes a line of 1020 + 4 = 1024 bytes, delivers one of 3000 and leaves 1023, one below
    // the limit. The single byte fed afterwards then drops that rest.
    Feed("yyyy" + std::string("\r\n") + longLine + "\r\n" + std::string(1023, 'z'));
    EXPECT_EQ(lines, (Lines{std::string(1024, 'y'), longLine}));
    EXPECT_EQ(splitter.Pending(), std::string(1023, 'z'));
    Feed("z");
    EXPECT_TRUE(splitter.Pending().empty());
}

TEST_F(LineSplitterTest, DroppedRestDoesNotKeepAHalfPair)
{
    // The CR at the end of a dropped rest goes with it: the LF that follows is ordinary.
    Feed(std::string(1023, 'a') + "\r");
    EXPECT_TRUE(splitter.Pending().empty());
    Feed("\nnext\r\n");
    EXPECT_EQ(lines, (Lines{"\nnext"}));
}

TEST_F(LineSplitterTest, LineFeedOnlyDeviceProducesNoLines)
{
    std::string stream;
    for (int i = 0; i < 200; ++i) {
        stream += "ADC 1000 2000 3000\n";
    }
    // Sixteen batches of 64 bytes make 1024, so the rest is dropped again and again and memory
    // stays bounded although no pair arrives.
    for (std::size_t at = 0; at < stream.size(); at += 64) {
        Feed(std::string_view(stream).substr(at, 64));
        EXPECT_LT(splitter.Pending().size(), 1024U);
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(LineSplitterTest, AnyBatchSizesGiveTheSameLines)
{
    std::string stream;
    Lines expected;
    // The fixed seed makes the lines and batch sizes the same in each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        std::string line = "line " + std::to_string(i);
        // Puts up to 39 CRs right before the pair in every third line. With the LF at the front of
        // every fifth, the stream has many near-matches that batch borders can split.
        line.append(random() % 40, (i % 3 == 0) ? '\r' : 'x');
        if (i % 5 == 0) {
            line.insert(line.begin(), '\n');
        }
        expected.push_back(line);
        stream += line + "\r\n";
    }
    for (std::size_t maxBatch : {1U, 2U, 3U, 17U, 500U}) {
        lines.clear();
        for (std::size_t at = 0; at < stream.size();) {
            // Sizes run from 1 to maxBatch. The last step may go past the end: substr cuts it
            // short and the loop then stops.
            const std::size_t size = 1 + random() % maxBatch;
            Feed(std::string_view(stream).substr(at, size));
            at += size;
        }
        EXPECT_EQ(lines, expected) << "batches up to " << maxBatch;
        EXPECT_TRUE(splitter.Pending().empty());
    }
}

TEST_F(LineSplitterTest, ThrowingHandlerLeavesTheFollowingLinesWaiting)
{
    const auto throwOnB = [this](const std::string& line) {
        lines.push_back(line);
        if (line == "b") {
            throw std::runtime_error("handler failed");
        }
    };
    // A line leaves the rest before its handler runs, so "b" is not delivered again after the
    // throw. The rest can then hold a complete line, "c", which the next call delivers first.
    EXPECT_THROW(splitter.Add("a\r\nb\r\nc\r\nd", throwOnB), std::runtime_error);
    EXPECT_EQ(lines, (Lines{"a", "b"}));
    EXPECT_EQ(splitter.Pending(), "c\r\nd");
    Feed("\r\n");
    EXPECT_EQ(lines, (Lines{"a", "b", "c", "d"}));
    EXPECT_TRUE(splitter.Pending().empty());
}

TEST_F(LineSplitterTest, ClearForgetsTheRest)
{
    Feed("half a li");
    splitter.Clear();
    EXPECT_TRUE(splitter.Pending().empty());
    Feed("ne\r\n");
    EXPECT_EQ(lines, (Lines{"ne"}));
}

TEST_F(LineSplitterTest, HandlerMayClear)
{
    // Clearing from inside the handler also discards "b", which came in the same batch, so the
    // splitter must not go on with text it held before the call.
    splitter.Add("a\r\nb\r\n", [this](const std::string& line) {
        lines.push_back(line);
        splitter.Clear();
    });
    EXPECT_EQ(lines, (Lines{"a"}));
    EXPECT_TRUE(splitter.Pending().empty());
}

TEST(LineSplitter, OtherStopStringsAndLimits)
{
    TLineSplitter splitter("END", 8);
    std::vector<std::string> lines;
    const auto collect = [&](const std::string& line) { lines.push_back(line); };
    // The rest "twoE" ends with a third of the stop string, which the next two calls complete.
    splitter.Add("oneENDtwoE", collect);
    splitter.Add("N", collect);
    splitter.Add("D", collect);
    // With a limit of 8, seven bytes stay and the eighth drops them all.
    splitter.Add("1234567", collect);
    EXPECT_EQ(splitter.Pending(), "1234567");
    splitter.Add("8", collect);
    EXPECT_TRUE(splitter.Pending().empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_THROW(TLineSplitter(""), std::invalid_argument);
    // An empty stop string is refused before anything changes, so the old one is still in force
    // afterwards.
    EXPECT_THROW(splitter.SetStopString(""), std::invalid_argument);
    EXPECT_EQ(splitter.StopString(), "END");
}

} // namespace
} // namespace nolvar
