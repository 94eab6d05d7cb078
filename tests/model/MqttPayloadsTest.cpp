// SPDX-License-Identifier: GPL-3.0-or-later
#include "share/MqttPayloads.h"

#include "flight/StandardAtmosphere.h"
#include "json/IsoTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace nolvar {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-12-15T10:15:02.123Z
const TReceiveTime kT0 =
    TReceiveTime{} + sys_days{2026y / December / 15}.time_since_epoch() + 10h + 15min + 2s + 123ms;

TEST(MqttTopic, PrefixSlashName)
{
    EXPECT_EQ(MqttTopic("nolvar/gs", TMqttTopic::Telemetry), "nolvar/gs/telemetry");
    EXPECT_EQ(MqttTopic("nolvar/gs", TMqttTopic::Line), "nolvar/gs/line");
    EXPECT_EQ(MqttTopic("nolvar/gs", TMqttTopic::Command), "nolvar/gs/command");
    EXPECT_EQ(MqttTopic("nolvar/gs", TMqttTopic::Status), "nolvar/gs/status");
    EXPECT_EQ(MqttTopic("nolvar/gs", TMqttTopic::History), "nolvar/gs/history");
}

TEST(TelemetryObject, CarriesTimeNumberKindValuesAndBothTimers)
{
    TReceivedLine line;
    line.number = 42;
    line.receivedAt = kT0;
    line.kind = TLineKind::Barometer;
    line.decoded = true;
    line.values.batteryVolts = 7.5;
    line.values.chargingVolts = 6.25;
    line.values.capacitorVolts = 0.0;
    line.values.ucMaxVolts = 12.5;
    line.values.chargePercent = 100.0;
    line.values.chargeEstimated = true;
    line.values.pressureHpa = 1013.25;
    line.values.filteredPressureHpa = 1013.0;
    line.values.temperatureCelsius = -23.5;
    line.values.ascentTimer = {true, 180, true, 90000, false, 0};
    line.values.descentTimer = {false, 240, false, 0, true, 3599};

    EXPECT_EQ(TelemetryObject(line).Json(),
              R"({"time":"2026-12-15T10:15:02.123Z","line":42,"kind":"barometer",)"
              R"("batteryVolts":7.5,"chargingVolts":6.25,"capacitorVolts":0,"ucMaxVolts":12.5,)"
              R"("chargePercent":100,"chargeEstimated":true,"pressureHpa":1013.25,)"
              R"("filteredPressureHpa":1013,"temperatureCelsius":-23.5,)"
              R"("ascentTimer":{"enabled":true,"checkPressure":true,"pressureHpa":900,)"
              R"("running":false,"minutes":180,"remainingSeconds":0},)"
              R"("descentTimer":{"enabled":false,"checkPressure":false,"pressureHpa":0,)"
              R"("running":true,"minutes":240,"remainingSeconds":3599}})");
}

TEST(TelemetryObject, TakesThePipelinesNumbers)
{
    TReceivePipeline pipeline;
    pipeline.Receive("BARO 101325 2345 101300\r\nUCMAX 125\r\n", kT0);
    const std::string json = TelemetryObject(*pipeline.Last()).Json();

    for (const char* member :
         {R"("line":2,"kind":"cutoffVoltage")", R"("ucMaxVolts":12.5)", R"("pressureHpa":1013.25)",
          R"("filteredPressureHpa":1013,)", R"("temperatureCelsius":23.45)"}) {
        EXPECT_NE(json.find(member), std::string::npos) << member << " in " << json;
    }
}

TEST(FlightObject, IsNullUntilThereIsAValue)
{
    EXPECT_EQ(FlightObject(TFlightValues()).Json(),
              R"({"altitudeMetres":null,"maxAltitudeMetres":null,)"
              R"("verticalRateMetresPerSecond":null,"phase":"on ground","launchTime":null,)"
              R"("burstTime":null})");
}

TEST(FlightObject, CarriesAltitudeRatePhaseLaunchAndBurst)
{
    // 20 minutes of climbing at 5 m/s, then 5 minutes of falling at 10 m/s.
    TFlightValues values;
    for (int second = 0; second <= 1500; ++second) {
        const double altitude = second <= 1200 ? 5.0 * second : 6000.0 - 10.0 * (second - 1200);
        values.AddPressure(TReceiveStamp::Steady(kT0 + seconds(second)),
                           StandardPressureHpa(altitude));
    }
    ASSERT_TRUE(values.LaunchTime() && values.BurstTime());
    ASSERT_NE(*values.LaunchTime(), *values.BurstTime());
    const std::string json = FlightObject(values).Json();

    // The number after "name": in the text.
    const auto number = [&json](const std::string& name) {
        const std::size_t at = json.find('"' + name + "\":");
        return at == std::string::npos ? 0.0 : std::stod(json.substr(at + name.size() + 3));
    };
    EXPECT_NEAR(number("altitudeMetres"), 3010.0, 1.0) << json;
    EXPECT_NEAR(number("maxAltitudeMetres"), 5995.0, 10.0) << json;
    EXPECT_NEAR(number("verticalRateMetresPerSecond"), -10.0, 0.1) << json;
    EXPECT_NE(json.find(R"("phase":"descent")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("launchTime":")" + IsoTime(values.LaunchTime()->utc) + '"'),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("burstTime":")" + IsoTime(values.BurstTime()->utc) + R"("})"),
              std::string::npos)
        << json;
}

TEST(TJsonWriter, NumbersReadBackExactlyAndNonFiniteOnesAreNull)
{
    TJsonWriter object;
    object.Number("a", 0.1 + 0.2)
        .Number("b", 1e308 * 10)
        .Number("c", -std::numeric_limits<double>::infinity())
        .Number("d", std::numeric_limits<double>::quiet_NaN())
        .Number("e", 1e21)
        .Integer("f", std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(object.Json(), R"({"a":0.30000000000000004,"b":null,"c":null,"d":null,"e":1e+21,)"
                             R"("f":-9223372036854775808})");
    EXPECT_EQ(TJsonWriter().Json(), "{}");
}

TEST(LinePayload, EscapesWhatJsonCannotCarryAndReadsBytesAsLatin1)
{
    TReceivedLine line;
    line.number = 7;
    line.receivedAt = kT0;
    line.bytes = "T=\xb0"
                 "C \"q\" a\\b\r\t\x01\x7f\xff";
    EXPECT_EQ(LinePayload(line),
              R"({"time":"2026-12-15T10:15:02.123Z","line":7,"kind":"other","decoded":false,)"
              R"("text":"T=°C \"q\" a\\b\r\t\u0001\u007fÿ"})");
}

TEST(CommandPayload, GivesTheCommandWithoutItsCarriageReturnAndTheOutcome)
{
    EXPECT_EQ(CommandPayload(kT0, "FIREascent\r", ""),
              R"({"time":"2026-12-15T10:15:02.123Z","command":"FIREascent","outcome":"written"})");
    EXPECT_EQ(CommandPayload(kT0, "SETPRESSURE  950\r", "WriteFile function failed (Error: 110)"),
              R"({"time":"2026-12-15T10:15:02.123Z","command":"SETPRESSURE  950",)"
              R"j("outcome":"failed","error":"WriteFile function failed (Error: 110)"})j");
    // Only the one carriage return that ends a command goes.
    EXPECT_EQ(CommandPayload(kT0, "ULP 60\r\r", ""),
              R"({"time":"2026-12-15T10:15:02.123Z","command":"ULP 60\r","outcome":"written"})");
}

TEST(LinkPayloads, SayWhatHappenedToTheSerialLink)
{
    EXPECT_EQ(LinkLostPayload(kT0, "device gone \"ttyUSB0\""),
              R"({"time":"2026-12-15T10:15:02.123Z","event":"link lost",)"
              R"("reason":"device gone \"ttyUSB0\""})");
    EXPECT_EQ(LinkRestoredPayload(kT0, "/dev/serial/by-id/usb-Ä"),
              R"({"time":"2026-12-15T10:15:02.123Z","event":"link restored",)"
              R"("port":"/dev/serial/by-id/usb-Ä"})");
}

} // namespace
} // namespace nolvar
