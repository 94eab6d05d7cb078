// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineEncoder.h"

#include "OutputQueue.h"
#include "device/Protocol.h"
#include "device/SysUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvar::sim {
namespace {

// Checks how TLineEncoder turns text lines into the bytes to send, with the chosen line end and,
// when asked, with spoilt numbers or garbage mixed in, and how TOutputQueue holds such bytes up to
// a fixed limit. The lines below are the status lines whose numbers may be spoilt. The fault tests
// encode many lines and check each result, then check that the number of faults lies within wide
// bounds.
const std::vector<std::string> kStatusLines = {"ADC 3204 2633 313", "BARO 101325 2345 101300",
                                               "AscTimer 1 0 1 0 180 10799",
                                               "DescTimer 1 1 0 90000 240 14400", "UCMAX 60"};

// True if the field reads as a whole number or as a decimal with a point. A spoilt field must fail
// both; the values themselves are not used.
bool Converts(std::string_view field)
{
    std::int32_t i = 0;
    long double f = 0;
    return TryStrToInt(field, i) || TryStrToFloat(field, f, '.');
}

TEST(LineEncoder, EndsLinesAsAsked)
{
    EXPECT_EQ(TLineEncoder({.lineEnd = TLineEnd::CrLf}).Encode("UCMAX 60"), "UCMAX 60\r\n");
    EXPECT_EQ(TLineEncoder({.lineEnd = TLineEnd::Cr}).Encode("UCMAX 60"), "UCMAX 60\r");
    EXPECT_EQ(TLineEncoder({.lineEnd = TLineEnd::Lf}).Encode("UCMAX 60"), "UCMAX 60\n");
}

TEST(LineEncoder, WithoutFaultsSendsEveryLineUnchanged)
{
    TLineEncoder encoder;
    for (int round = 0; round < 50; ++round) {
        for (const std::string& line : kStatusLines)
            EXPECT_EQ(encoder.Encode(line), line + "\r\n");
    }
}

TEST(LineEncoder, BadFieldsSpoilOneNumberOfAStatusLine)
{
    TLineEncoder encoder({.badFields = true}, 5);
    int spoilt = 0;
    for (int round = 0; round < 100; ++round) {
        for (const std::string& line : kStatusLines) {
            const std::string bytes = encoder.Encode(line);
            // Must hold before the next line cuts two bytes off the end.
            ASSERT_TRUE(bytes.ends_with("\r\n"));
            const std::string sent = bytes.substr(0, bytes.size() - 2);
            if (sent == line)
                continue;
            ++spoilt;
            const auto want = SplitFields(line);
            const auto got = SplitFields(sent);
            // Stops here on a different field count, since the loop reads both lists by the same
            // index.
            ASSERT_EQ(got.size(), want.size()) << sent;
            int differ = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (got[i] == want[i])
                    continue;
                ++differ;
                EXPECT_FALSE(Converts(got[i])) << sent;
                // Flags of a timer line never fail to convert, so they are left alone.
                if (line.starts_with("AscTimer") || line.starts_with("DescTimer")) {
                    // Field 0 is the name. In "AscTimer 1 0 1 0 180 10799" the flags are fields 1
                    // to 3, so only fields 4 to 6 may be spoilt.
                    EXPECT_GE(i, 4u) << sent;
                }
            }
            EXPECT_EQ(differ, 1) << sent;
        }
    }
    // Out of 500 lines sent, some must be spoilt and more than half must get through unchanged.
    EXPECT_GT(spoilt, 50);
    EXPECT_LT(spoilt, 250);
}

TEST(LineEncoder, BadFieldsLeaveOtherLinesAndFaultFreeSendsAlone)
{
    TLineEncoder encoder({.badFields = true}, 5);
    for (int round = 0; round < 100; ++round) {
        EXPECT_EQ(encoder.Encode("FireAscent OK"), "FireAscent OK\r\n");
        // Starts like a status line but is a reply, so the first word alone must not decide.
        EXPECT_EQ(encoder.Encode("AscTimer EE saved"), "AscTimer EE saved\r\n");
        // The false switches faults off for this one send, though ADC is a status line.
        EXPECT_EQ(encoder.Encode("ADC 1 2 3", false), "ADC 1 2 3\r\n");
    }
}

TEST(LineEncoder, GarbageComesOnlyBetweenLines)
{
    TLineEncoder encoder({.garbage = true}, 9);
    int withGarbage = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string bytes = encoder.Encode("BARO 101325 2345 101300");
        ASSERT_TRUE(bytes.ends_with("BARO 101325 2345 101300\r\n"));
        // The line has 23 characters and its end 2, so bytes beyond 25 are garbage, and the check
        // above has shown that they come first.
        const std::size_t extra = bytes.size() - 25;
        EXPECT_LE(extra, 12u);
        if (extra > 0)
            ++withGarbage;
    }
    EXPECT_GT(withGarbage, 50);
    EXPECT_LT(withGarbage, 200);
}

TEST(LineEncoder, UnterminatedTextHasNoLineEnd)
{
    TLineEncoder encoder;
    for (const std::size_t n : {0u, 1u, 1023u, 1024u, 5000u}) {
        const std::string text = encoder.Unterminated(n);
        EXPECT_EQ(text.size(), n);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(OutputQueue, DropsWholeLinesWhenFull)
{
    // Room for 10 bytes: ABCD takes 6, EFGH would make 12 and is refused whole, and IJ with its
    // line end then fills it to exactly 10.
    TOutputQueue queue(10);
    EXPECT_TRUE(queue.Push("ABCD\r\n"));
    EXPECT_FALSE(queue.Push("EFGH\r\n"));
    EXPECT_TRUE(queue.Push("IJ\r\n"));
    EXPECT_EQ(queue.Pending(), "ABCD\r\nIJ\r\n");
    EXPECT_EQ(queue.TakeDropped(), 1u);
    // Taking the count also sets it back to zero.
    EXPECT_EQ(queue.TakeDropped(), 0u);

    // Consume may stop inside a line, as a partial write does. The 7 bytes left make room for 3
    // more.
    queue.Consume(3);
    EXPECT_EQ(queue.Pending(), "D\r\nIJ\r\n");
    EXPECT_TRUE(queue.Push("KLM"));
    EXPECT_EQ(queue.Pending(), "D\r\nIJ\r\nKLM");
    // Asking for more than is pending just empties the queue.
    queue.Consume(100);
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(queue.Push("0123456789"));
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
}

} // namespace
} // namespace nolvar::sim
