// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReceivePipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono_literals;

const TReceiveTime kT0 = TReceiveTime{} + 1'700'000'000s;

// A pipeline with one listener that keeps every record.
class ReceivePipelineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        pipeline.SubscribeLines([this](const TReceivedLinePtr& line) { records.push_back(line); });
    }

    TReceivePipeline pipeline;
    std::vector<TReceivedLinePtr> records;
};

TEST_F(ReceivePipelineTest, OneRecordPerLineInOrderWithTheTimeOfItsLastBatch)
{
    pipeline.Receive("ADC 1000 2000 3000\r\nBA", kT0);
    pipeline.Receive("RO 101325 2345 101300\r", kT0 + 10ms);
    pipeline.Receive("\n\r\n", kT0 + 20ms);

    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->number, 1u);
    EXPECT_EQ(records[0]->bytes, "ADC 1000 2000 3000");
    EXPECT_EQ(records[0]->receivedAt, kT0);
    EXPECT_EQ(records[1]->number, 2u);
    EXPECT_EQ(records[1]->bytes, "BARO 101325 2345 101300");
    EXPECT_EQ(records[1]->receivedAt, kT0 + 20ms); // its line end came with the third batch
    EXPECT_EQ(records[2]->bytes, "");
    EXPECT_EQ(pipeline.Last(), records[2]);
}

TEST_F(ReceivePipelineTest, RecordsCarryTheNumbersInOperatorUnits)
{
    pipeline.Receive("ADC 1000 2000 3000\r\nBARO 101325 -2345 101300\r\nUCMAX 125\r\n"
                     "AscTimer 1 1 1 90000 180 125\r\n",
                     kT0);

    ASSERT_EQ(records.size(), 4u);
    const TDecodedValues& values = records.back()->values;
    EXPECT_NEAR(values.batteryVolts, (1000 - 180) * 10.024 / 4096, 1e-12);
    EXPECT_NEAR(values.chargingVolts, (2000 - 180) * 10.024 / 4096, 1e-12);
    EXPECT_NEAR(values.capacitorVolts, (3000 - 180) * 10.024 / 4096, 1e-12);
    EXPECT_NEAR(values.chargePercent, 100.0 * 2820 / 1820, 1e-9);
    EXPECT_FALSE(values.chargeEstimated);
    EXPECT_DOUBLE_EQ(values.pressureHpa, 1013.25);
    EXPECT_DOUBLE_EQ(values.filteredPressureHpa, 1013.0);
    EXPECT_DOUBLE_EQ(values.temperatureCelsius, -23.45);
    EXPECT_DOUBLE_EQ(values.ucMaxVolts, 12.5);
    EXPECT_TRUE(values.ascentTimer.active);
    EXPECT_EQ(values.ascentTimer.countdown, 125);
    EXPECT_EQ(values.ascentTimer.pressure, 90000);

    // A record is a snapshot: later lines do not change it.
    pipeline.Receive("ADC 200 200 200\r\n", kT0);
    EXPECT_NEAR(records[3]->values.batteryVolts, (1000 - 180) * 10.024 / 4096, 1e-12);
    EXPECT_TRUE(records.back()->values.chargeEstimated);
}

TEST_F(ReceivePipelineTest, RecordsCarryTheWindowsTexts)
{
    pipeline.Receive("DescTimer 1 0 1 80000 240 61\r\nBARO 101325 2345 101300\r\n", kT0);

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->texts.lbdescenttimer, "descent timer (r)  :  1 min 1 sec (P-)");
    EXPECT_EQ(records[0]->texts.StatusBar1[1], "DescTimer   EN(1) check-P(0) ");
    EXPECT_EQ(records[0]->texts.ListBox1,
              (std::deque<std::string>{"-->  # DescTimer 1 0 1 80000 240 61"}));
    EXPECT_EQ(records[1]->texts.lbBaroP, "pressure               :    1013.00 hPa");
    EXPECT_EQ(records[1]->texts.ListBox1.size(), 2u);
    EXPECT_EQ(records[1]->texts.ListBox1.front(), "-->  # BARO 101325 2345 101300");
    EXPECT_EQ(pipeline.Texts().ListBox1, records[1]->texts.ListBox1);
}

struct TKindCase
{
    const char* line;
    TLineKind kind;
    bool decoded;
};

void PrintTo(const TKindCase& c, std::ostream* os)
{
    *os << '"' << c.line << '"';
}

class LineKindTest : public testing::TestWithParam<TKindCase>
{};

TEST_P(LineKindTest, KindAndWhetherEveryFieldDecoded)
{
    TReceivePipeline pipeline;
    TReceivedLinePtr record;
    pipeline.SubscribeLines([&record](const TReceivedLinePtr& line) { record = line; });
    pipeline.Receive(std::string(GetParam().line) + "\r\n", kT0);

    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, GetParam().kind);
    EXPECT_EQ(record->decoded, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineKindTest,
    testing::Values(TKindCase{"ADC 1 2 3", TLineKind::Supply, true},
                    TKindCase{"ADC 1 2", TLineKind::Supply, false},
                    TKindCase{"ADC 1 x 3", TLineKind::Supply, false},
                    TKindCase{"BARO 1 2 3", TLineKind::Barometer, true},
                    TKindCase{"BARO 1 2 3x", TLineKind::Barometer, false},
                    TKindCase{"ADC BARO 1 2", TLineKind::Supply, false},
                    TKindCase{"AscTimer 1 1 1 90000 180 0", TLineKind::AscentTimer, true},
                    TKindCase{"AscTimer 1 1 1 EE 180 0", TLineKind::Other, false},
                    TKindCase{"DescTimer 1 0 1 80000 240 0", TLineKind::DescentTimer, true},
                    TKindCase{"FireAscent UCMAX", TLineKind::Firing, false},
                    TKindCase{"UCMAX 125", TLineKind::CutoffVoltage, true},
                    TKindCase{"UCMAX 12,5", TLineKind::CutoffVoltage, false},
                    TKindCase{"hello", TLineKind::Other, false},
                    TKindCase{"", TLineKind::Other, false}));

TEST_F(ReceivePipelineTest, EveryListenerGetsTheSameRecordAndAThrowingOneStopsNoOne)
{
    std::vector<std::string> errors;
    pipeline.SetErrorHandler([&errors](const std::exception& e) { errors.emplace_back(e.what()); });
    pipeline.SubscribeLines([](const TReceivedLinePtr& line) {
        if (line->bytes == "bad") {
            throw std::runtime_error("cannot show this");
        }
    });
    std::vector<TReceivedLinePtr> second;
    pipeline.SubscribeLines([&second](const TReceivedLinePtr& line) { second.push_back(line); });

    pipeline.Receive("one\r\nbad\r\nthree\r\n", kT0);

    EXPECT_EQ(records, second);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[2]->bytes, "three");
    EXPECT_EQ(errors, std::vector<std::string>{"cannot show this"});
}

TEST_F(ReceivePipelineTest, BytesReachTheirListenersBeforeTheirLines)
{
    std::vector<std::string> events;
    pipeline.SubscribeBytes([&events](std::string_view bytes, const TReceiveStamp& at) {
        EXPECT_EQ(at, TReceiveStamp::Steady(kT0));
        events.push_back("bytes " + std::string(bytes));
    });
    pipeline.SubscribeLines(
        [&events](const TReceivedLinePtr& line) { events.push_back("line " + line->bytes); });

    pipeline.Receive("A\r\nB", kT0);
    pipeline.Receive("\r\n", kT0);

    EXPECT_EQ(events, (std::vector<std::string>{"bytes A\r\nB", "line A", "bytes \r\n", "line B"}));
}

TEST_F(ReceivePipelineTest, ListenersMayComeAndGoWhileALineIsHandled)
{
    std::vector<std::string> late;
    TReceivePipeline::TSubscription self = 0;
    self = pipeline.SubscribeLines([&](const TReceivedLinePtr& line) {
        pipeline.Unsubscribe(self);
        pipeline.SubscribeLines(
            [&late](const TReceivedLinePtr& next) { late.push_back(next->bytes); });
        late.push_back("first " + line->bytes);
    });

    pipeline.Receive("A\r\nB\r\nC\r\n", kT0);

    EXPECT_EQ(late, (std::vector<std::string>{"first A", "B", "C"}));
    EXPECT_EQ(records.size(), 3u);
}

TEST_F(ReceivePipelineTest, RestartForgetsTheUnterminatedRest)
{
    pipeline.Receive("ADC 1 2", kT0);
    pipeline.Restart();
    pipeline.Receive("UCMAX 125\r\n", kT0);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->bytes, "UCMAX 125");
}

// A replay of another flight starts from the built-in texts and values, as a fresh window
// does, while the listeners stay and the line numbers go on.
TEST_F(ReceivePipelineTest, ResetStartsAfreshAsANewPipeline)
{
    pipeline.Receive("ADC 1000 2000 3000\r\nAscTimer 1 1 1 90050 180 125\r\nBARO 1", kT0);
    pipeline.Reset();
    EXPECT_EQ(pipeline.Last(), nullptr);
    EXPECT_EQ(pipeline.Pending(), "");
    TReceivePipeline fresh;
    EXPECT_EQ(pipeline.Texts().lbBattery, fresh.Texts().lbBattery);
    EXPECT_TRUE(pipeline.Texts().ListBox1.empty());

    pipeline.Receive("UCMAX 125\r\n", kT0);
    fresh.Receive("UCMAX 125\r\n", kT0);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]->number, 3u);
    EXPECT_EQ(records[2]->values.batteryVolts, 0.0);
    EXPECT_EQ(records[2]->values.ascentTimer, TTimerRec{});
    EXPECT_EQ(records[2]->texts.lbCapacity, fresh.Texts().lbCapacity);
    EXPECT_EQ(records[2]->texts.lbAscentTimer, fresh.Texts().lbAscentTimer);
    EXPECT_EQ(records[2]->texts.StatusBar1, fresh.Texts().StatusBar1);
    EXPECT_EQ(records[2]->texts.ListBox1, fresh.Texts().ListBox1);
}

} // namespace
} // namespace nolvar
