// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The serial link's tests: a port feeding a receive pipeline on a pseudo-terminal.

#include "PtyPair.h"
#include "ReceivePipeline.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nolvar::test {

inline std::string AllBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes; // 13 is followed by 14: no CR LF pair inside
}

inline TComSettings SettingsFor(const std::string& path)
{
    TComSettings settings;
    settings.Port = QString::fromStdString(path);
    return settings;
}

// A port feeding a receive pipeline on a pseudo-terminal, collecting the delivered lines.
struct TLink
{
    TPtyPair device;
    TComPort port;
    TReceivePipeline pipeline;
    TComDataPacket packet{pipeline};
    std::vector<std::string> lines;
    TReceivePipeline::TSubscription collector = 0;

    explicit TLink(const TComSettings* settings = nullptr)
    {
        port.setSettings(settings ? *settings : SettingsFor(device.slavePath()));
        packet.setStopString("\r\n");
        packet.setComPort(&port);
        onLine([this](const std::string& line) { lines.push_back(line); });
    }

    // Replaces what is done with every delivered line.
    void onLine(std::function<void(const std::string&)> handler)
    {
        pipeline.Unsubscribe(collector);
        collector = pipeline.SubscribeLines(
            [handler = std::move(handler)](const TReceivedLinePtr& line) { handler(line->bytes); });
    }

    // Waits until `count` lines have been delivered (or the timeout).
    bool waitForLines(std::size_t count, int timeoutMs = 2000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (lines.size() < count && elapsed.elapsed() < timeoutMs) {
            QTest::qWait(5);
        }
        return lines.size() >= count;
    }
};

// Reads what the device side receives while the event loop keeps running.
inline std::string DrainWhileRunning(TPtyPair& device, int forMs)
{
    std::string got;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < forMs) {
        QTest::qWait(10);
        got += device.readFor(std::chrono::milliseconds(1));
    }
    return got;
}

// A run meant to be German must really get German system messages, or it proves nothing.
inline void RequireGermanMessagesWhenAskedFor()
{
    if (qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("de_DE"))) {
        QVERIFY2(QString::fromLocal8Bit(std::strerror(EISDIR)) != QLatin1String("Is a directory"),
                 "no German system messages: de_DE.UTF-8 not generated, or libc-l10n missing");
    }
}

} // namespace nolvar::test
