// SPDX-License-Identifier: GPL-3.0-or-later
#include "SentLog.h"

#include "PtyPair.h"
#include "json/JsonText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace nolvar::sim {
namespace {

using namespace std::chrono_literals;

// 2027-01-15T08:00:00.000Z and some milliseconds later.
TSentLog::TClock::time_point At(int milliseconds)
{
    // The tests hand every clock time to the log themselves, so the times in the records can be
    // compared exactly.
    return TSentLog::TClock::time_point(1800000000s) + std::chrono::milliseconds(milliseconds);
}

// Splitting at line feeds keeps records whole, since a line feed inside a JSON text is written as
// an escape. A file that cannot be opened gives no lines.
std::vector<std::string> FileLines(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// One record read back: its members, and its byte fields as bytes again.
struct TRecord
{
    TJsonObject object;

    std::string Text(std::string_view key) const
    {
        // A missing member or one of another type gives a text that no test expects, so the check
        // fails and shows why.
        const TJsonValue* value = FindJsonValue(object, key);
        return value != nullptr && value->type == TJsonValue::TType::String ? value->text
                                                                            : "(missing)";
    }
    std::string Bytes(std::string_view key) const
    {
        // The log writes a byte as the character of the same number, so 0xff is stored as U+00FF.
        // Converting the text back to Latin-1 restores the bytes, including those that are not
        // valid UTF-8.
        std::string bytes;
        return Latin1FromUtf8(Text(key), bytes) ? bytes : "(not Latin-1)";
    }
    double Number(std::string_view key) const
    {
        const TJsonValue* value = FindJsonValue(object, key);
        // -1 stands for a missing or wrongly typed member; the tests expect no negative numbers.
        return value != nullptr && value->type == TJsonValue::TType::Number ? value->number : -1.0;
    }
    bool Has(std::string_view key) const { return FindJsonValue(object, key) != nullptr; }
};

std::vector<TRecord> Records(const std::string& path)
{
    std::vector<TRecord> records;
    for (const std::string& line : FileLines(path)) {
        std::string error;
        std::optional<TJsonObject> object = ParseJsonObject(line, error);
        // A line that does not parse fails the test with the parser's reason and is then left out
        // of the list.
        EXPECT_TRUE(object.has_value()) << error << " in " << line;
        if (object)
            records.push_back({std::move(*object)});
    }
    return records;
}

class SentLogTest : public ::testing::Test
{
protected:
    nolvar::test::TTempDir dir;
    // Must stay below dir: members are set up in the order they are declared, and this one uses
    // dir.
    const std::string path = dir.file("sent.jsonl");
};

TEST_F(SentLogTest, ALineIsSentWhenTheWriteThatTookItsLastByteReturned)
{
    {
        // The block ends the log's life before the file is read back.
        TSentLog log(path);
        log.Start(
            {.link = "/tmp/cutter", .seed = 7, .speed = 30, .profile = "long", .lineEnd = "\r\n"},
            At(0));
        log.Queued(1.25, "ADC 1 2 3", "ADC 1 2 3\r\n"); // 11 bytes
        // The literal is split after \x01 because B and A are hex digits and would be read as part
        // of the escape. The bytes are 2 of garbage, 10 of text and 2 of line end.
        log.Queued(1.5, "BARO 4 5 6",
                   "\xff\x01"
                   "BARO 4 5 6\r\n");                   // garbage first: 14
        // Without a line, the bytes are recorded as "unterminated" when they have gone out.
        log.Queued(2.0004, std::nullopt, "OVERLONG-0"); // 10
        // Written counts bytes across the queue in order, without regard to where entries end.
        // These 5 finish nothing, so they make no record yet. The three calls add up to 5 + 9 + 21
        // = 35, which is 11 + 14 + 10, so the queue is then empty.
        log.Written(5, At(10));
        log.Written(9, At(20));  // the ADC line's last 6 bytes and 3 of the next
        log.Written(21, At(30)); // the rest
        log.Queued(3.0, "UCMAX 60", "UCMAX 60\r\n");
        log.Queued(3.0, "AscTimer 1 0 0 0 180 10800", "AscTimer 1 0 0 0 180 10800\r\n");
        log.Written(4, At(40));
        // Both entries queued since then are still waiting, so each becomes a "dropped" record
        // with this reason.
        log.Cleared("reader gone", At(50));
        // This line never entered the queue, so it is recorded at once.
        log.Dropped(3.5, "ADC 7 8 9", "ADC 7 8 9\r\n", "reader is slow", At(60));
        log.Command(3.5, "FIREascent", true, At(70));
        log.Stop(4.0, "signal", At(80));
        ASSERT_TRUE(log.Flush()) << log.Error();
    }
    const std::vector<std::string> lines = FileLines(path);
    ASSERT_FALSE(lines.empty());
    // The first record is compared as raw text, which fixes the order of its members, the time
    // format and the escapes. The others are parsed, so only their values matter.
    EXPECT_EQ(lines[0], R"({"time":"2027-01-15T08:00:00.000Z","event":"start","device_s":0,)"
                        R"("link":"/tmp/cutter","seed":7,"speed":30,"profile":"long",)"
                        R"("line_end":"\r\n"})");

    const std::vector<TRecord> r = Records(path);
    // One start, two sent, one unterminated, two dropped by Cleared, one dropped directly, one
    // command and one stop.
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[1].Text("event"), "sent");
    // The time of the second write, which took the line's last 6 bytes, and not of the first.
    EXPECT_EQ(r[1].Text("time"), "2027-01-15T08:00:00.020Z");
    EXPECT_EQ(r[1].Number("device_s"), 1.25);
    EXPECT_EQ(r[1].Bytes("line"), "ADC 1 2 3");
    EXPECT_EQ(r[1].Bytes("bytes"), "ADC 1 2 3\r\n");

    EXPECT_EQ(r[2].Text("event"), "sent");
    EXPECT_EQ(r[2].Text("time"), "2027-01-15T08:00:00.030Z");
    EXPECT_EQ(r[2].Bytes("line"), "BARO 4 5 6");
    EXPECT_EQ(r[2].Bytes("bytes"), "\xff\x01"
                                   "BARO 4 5 6\r\n");

    EXPECT_EQ(r[3].Text("event"), "unterminated");
    EXPECT_EQ(r[3].Number("device_s"), 2.0); // to the millisecond
    EXPECT_FALSE(r[3].Has("line"));
    EXPECT_EQ(r[3].Bytes("bytes"), "OVERLONG-0");

    // Both lines still queued when the reader went, the first partly written.
    EXPECT_EQ(r[4].Text("event"), "dropped");
    EXPECT_EQ(r[4].Bytes("line"), "UCMAX 60");
    EXPECT_EQ(r[4].Text("reason"), "reader gone");
    EXPECT_EQ(r[4].Number("written_bytes"), 4.0);
    EXPECT_EQ(r[5].Text("event"), "dropped");
    // Nothing of this line was written, so the member is left out.
    EXPECT_FALSE(r[5].Has("written_bytes"));

    EXPECT_EQ(r[6].Text("event"), "dropped");
    EXPECT_EQ(r[6].Text("reason"), "reader is slow");
    EXPECT_EQ(r[6].Bytes("bytes"), "ADC 7 8 9\r\n");

    EXPECT_EQ(r[7].Text("event"), "command");
    EXPECT_EQ(r[7].Bytes("bytes"), "FIREascent");
    EXPECT_EQ(FindJsonValue(r[7].object, "lost")->boolean, true);

    EXPECT_EQ(r[8].Text("event"), "stop");
    EXPECT_EQ(r[8].Text("reason"), "signal");
}

TEST_F(SentLogTest, TheLinksEventsCarryTheirDeviceTimeAndLength)
{
    {
        TSentLog log(path);
        // Start is not needed before these calls, and Flush is not called: the records must be in
        // the file once the block has destroyed the log.
        log.Plugged(0.0, "/dev/pts/4", At(0));
        log.Reader(1.0, true, At(1));
        // The first number is the device's time, the second the length of the silence, read back
        // below as for_s.
        log.Silent(30.0, 20.0, At(2));
        log.Speaking(630.0, At(3));
        log.Reader(700.0, false, At(4));
        log.Unplugged(700.0, 5.5, At(4));
        log.Plugged(865.0, "/dev/pts/5", At(5));
    }
    const std::vector<TRecord> r = Records(path);
    ASSERT_EQ(r.size(), 7u);
    const std::vector<std::string> events = {"plugged",     "reader_attached", "silent", "speaking",
                                             "reader_gone", "unplugged",       "plugged"};
    for (std::size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i].Text("event"), events[i]) << i;
    EXPECT_EQ(r[0].Text("port"), "/dev/pts/4");
    EXPECT_EQ(r[2].Number("for_s"), 20.0);
    EXPECT_EQ(r[3].Number("device_s"), 630.0);
    EXPECT_EQ(r[5].Number("for_s"), 5.5);
    EXPECT_EQ(r[6].Text("port"), "/dev/pts/5");
}

TEST_F(SentLogTest, AFullDiskStopsTheRecordAndSaysSo)
{
    // On Linux this device opens normally but every write to it fails for lack of space, so the
    // constructor succeeds and the failure shows at Flush.
    TSentLog log("/dev/full");
    log.Start({.link = "/tmp/cutter", .seed = 1, .speed = 1, .profile = "short", .lineEnd = "\r"},
              At(0));
    EXPECT_FALSE(log.Flush());
    EXPECT_NE(log.Error().find("/dev/full"), std::string::npos) << log.Error();
    EXPECT_NE(log.Error().find("No space left"), std::string::npos) << log.Error();
    EXPECT_FALSE(log.Enabled());
    // Later calls do nothing and the failure stays.
    log.Queued(1.0, "ADC 1 2 3", "ADC 1 2 3\r\n");
    log.Written(11, At(1));
    EXPECT_FALSE(log.Flush());
}

TEST_F(SentLogTest, AFileThatCannotBeMadeIsRefusedAtOnce)
{
    // The folder does not exist, so the constructor itself throws and no log is left to ask for an
    // error.
    EXPECT_THROW(TSentLog(dir.file("no/such/folder/sent.jsonl")), std::system_error);
}

} // namespace
} // namespace nolvar::sim
