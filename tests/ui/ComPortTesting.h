// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The serial link's tests: a port feeding a receive pipeline on a pseudo-terminal.

#include "PtyPair.h"
#include "ReceivePipeline.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"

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
    std::size_t bytesRead = 0; // handed on by the port, after the packet has cut them
    TReceivePipeline::TSubscription collector = 0;

    explicit TLink(const TComSettings* settings = nullptr)
    {
        port.setSettings(settings ? *settings : SettingsFor(device.slavePath()));
        packet.setStopString("\r\n");
        packet.setComPort(&port);
        QObject::connect(&port, &TComPort::dataReceived, &port, [this](const QByteArray& bytes) {
            bytesRead += static_cast<std::size_t>(bytes.size());
        });
        onLine([this](const std::string& line) { lines.push_back(line); });
    }

    // Replaces what is done with every delivered line.
    void onLine(std::function<void(const std::string&)> handler)
    {
        pipeline.Unsubscribe(collector);
        collector = pipeline.SubscribeLines(
            [handler = std::move(handler)](const TReceivedLinePtr& line) { handler(line->bytes); });
    }

    // Waits until `count` lines have been delivered (giving up after kPatience).
    bool waitForLines(std::size_t count)
    {
        return QTest::qWaitFor([&] { return lines.size() >= count; },
                               static_cast<int>(kPatience.count() * 1000));
    }
    // Waits until the port has read `count` bytes in all; they have been cut into lines
    // then.
    bool waitForBytes(std::size_t count)
    {
        return QTest::qWaitFor([&] { return bytesRead >= count; },
                               static_cast<int>(kPatience.count() * 1000));
    }
};

// A run meant to be German must really get German system messages, or it proves nothing.
inline void RequireGermanMessagesWhenAskedFor()
{
    if (qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("de_DE"))) {
        QVERIFY2(QString::fromLocal8Bit(std::strerror(EISDIR)) != QLatin1String("Is a directory"),
                 "no German system messages: de_DE.UTF-8 not generated, or libc-l10n missing");
    }
}

} // namespace nolvar::test
