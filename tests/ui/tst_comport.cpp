// SPDX-License-Identifier: GPL-3.0-or-later
// The serial link through real pseudo-terminals: lines in, commands out, write timeouts,
// open failures, exclusive access, refused line settings, and a device that goes away and
// comes back. CTest runs the failure cases a second time under German system messages: the
// error codes must not change.

#include "ComDataPacket.h"
#include "ComPort.h"
#include "ProcessStats.h"
#include "PtyPair.h"
#include "ReceivePipeline.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(nolvar::TBaudRate)
Q_DECLARE_METATYPE(nolvar::TDataBits)
Q_DECLARE_METATYPE(nolvar::TStopBits)
Q_DECLARE_METATYPE(nolvar::TParityBits)
Q_DECLARE_METATYPE(nolvar::TFlowControl)

namespace {

std::string AllBytes()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes; // 13 is followed by 14: no CR LF pair inside
}

TComSettings SettingsFor(const std::string& path)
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
std::string DrainWhileRunning(TPtyPair& device, int forMs)
{
    std::string got;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < forMs) {
        QTest::qWait(10);
        got += device.readFor(1ms);
    }
    return got;
}

} // namespace

class TComPortTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void linesArriveInOrder_data();
    void linesArriveInOrder();
    void failingHandlerDoesNotStopTheLines();
    void closeDiscardsUnreadInput();

    void writeStrPutsExactlyTheBytes_data();
    void writeStrPutsExactlyTheBytes();
    void writeStrFailures_data();
    void writeStrFailures();
    void stalledWriteTimesOutAndNeverGoesOutLater();

    void openFailures_data();
    void openFailures();
    void secondOpenerIsRefused_data();
    void secondOpenerIsRefused();
    void lineSettings_data();
    void lineSettings();
    void refusedLineSettingReleasesTheDevice_data();
    void refusedLineSettingReleasesTheDevice();

    void lostDeviceClosesThePortWithoutSpinning();
    void returningDeviceIsReopened();
    void closeStopsWatching();
    void failedOpenDoesNotWatch();
};

void TComPortTest::initTestCase()
{
    // A run meant to be German must really get German system messages, or it proves nothing.
    if (qEnvironmentVariable("LC_ALL").startsWith(QLatin1String("de_DE"))) {
        QVERIFY2(QString::fromLocal8Bit(std::strerror(EISDIR)) != QLatin1String("Is a directory"),
                 "no German system messages: de_DE.UTF-8 not generated, or libc-l10n missing");
    }
}

void TComPortTest::linesArriveInOrder_data()
{
    QTest::addColumn<QList<QByteArray>>("batches");
    QTest::addColumn<std::vector<std::string>>("expected");

    QTest::newRow("two lines in one read")
        << QList<QByteArray>{"ADC 1000 2000 3000\r\nBARO 101325 2345 101300\r\n"}
        << std::vector<std::string>{"ADC 1000 2000 3000", "BARO 101325 2345 101300"};
    QTest::newRow("line split across reads")
        << QList<QByteArray>{"AscTimer 1 1 0 ", "90000 180 0\r\n"}
        << std::vector<std::string>{"AscTimer 1 1 0 90000 180 0"};
    QTest::newRow("CR ends one read, LF starts the next")
        << QList<QByteArray>{"UCMAX 125\r", "\nFireAscent\r\n"}
        << std::vector<std::string>{"UCMAX 125", "FireAscent"};
    QTest::newRow("empty line") << QList<QByteArray>{"\r\n", "x\r\n"}
                                << std::vector<std::string>{"", "x"};
    QTest::newRow("lone CR and LF stay in the line")
        << QList<QByteArray>{"a\rb\nc\r\r\n"} << std::vector<std::string>{"a\rb\nc\r"};
    const std::string all = AllBytes();
    QTest::newRow("bytes 0 to 255 kept")
        << QList<QByteArray>{QByteArray(all.data(), static_cast<qsizetype>(all.size())), "\r\n"}
        << std::vector<std::string>{all};
    QTest::newRow("bytes 128 to 255 in a line") << QList<QByteArray>{"T \xb0\xe4\xff\x80\r\n"}
                                                << std::vector<std::string>{"T \xb0\xe4\xff\x80"};
}

void TComPortTest::linesArriveInOrder()
{
    QFETCH(QList<QByteArray>, batches);
    QFETCH(std::vector<std::string>, expected);

    TLink link;
    QSignalSpy opened(&link.port, &TComPort::opened);
    link.port.Open();
    QVERIFY(link.port.Connected());
    QCOMPARE(opened.count(), 1);
    for (const QByteArray& batch : batches) {
        link.device.write(batch.toStdString());
        QTest::qWait(30); // let each batch be read on its own
    }
    QVERIFY(link.waitForLines(expected.size()));
    QTest::qWait(50);
    QCOMPARE(link.lines, expected);
}

void TComPortTest::failingHandlerDoesNotStopTheLines()
{
    TLink link;
    link.onLine([&](const std::string& line) {
        link.lines.push_back(line);
        if (line == "bad") {
            throw std::runtime_error("cannot handle this line");
        }
    });
    link.port.Open();
    QTest::ignoreMessage(QtWarningMsg, "Received line not handled: cannot handle this line");
    link.device.write("first\r\nbad\r\nafter\r\n");
    QVERIFY(link.waitForLines(3));
    QCOMPARE(link.lines, (std::vector<std::string>{"first", "bad", "after"}));
    link.device.write("next\r\n");
    QVERIFY(link.waitForLines(4));
    QCOMPARE(link.lines.back(), "next");
}

void TComPortTest::closeDiscardsUnreadInput()
{
    TLink link;
    link.port.Open();
    // No event loop runs: the line waits in the device's input queue when the port closes.
    link.device.write("OLD\r\n");
    ::usleep(50'000);
    link.port.Close();
    QVERIFY(!link.port.Connected());
    link.port.Close(); // closing a closed port does nothing

    link.port.Open();
    link.device.write("NEW\r\n");
    QVERIFY(link.waitForLines(1));
    QTest::qWait(50);
    QCOMPARE(link.lines, std::vector<std::string>{"NEW"});
}

void TComPortTest::writeStrPutsExactlyTheBytes_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("command") << QByteArray("FIREascent\r");
    QTest::newRow("value") << QByteArray("SETPRESSURE  950\r");
    QTest::newRow("bytes 128 to 255") << QByteArray("\x80\xb0\xe4\xff\r");
    QTest::newRow("empty text writes nothing") << QByteArray();
    const std::string all = AllBytes();
    QTest::newRow("every byte, CR and LF untranslated")
        << QByteArray(all.data(), static_cast<qsizetype>(all.size()));
}

void TComPortTest::writeStrPutsExactlyTheBytes()
{
    QFETCH(QByteArray, text);

    TLink link;
    link.port.Open();
    QSignalSpy written(&link.port, &TComPort::written);
    link.port.WriteStr(text.toStdString());
    // WriteStr returns when the bytes are with the system: no event loop needed here.
    const std::string got = link.device.readFor(200ms);
    QCOMPARE(QByteArray::fromStdString(got), text);
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.first().at(0).toByteArray(), text);
    QCOMPARE(written.first().at(1).toString(), QString());
}

void TComPortTest::writeStrFailures_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("message");

    QTest::newRow("closed port") << false << "WriteFile function failed (Error: 9)";
    // The event loop has not run yet, so the port still counts as connected: the write
    // itself meets the hung-up device.
    QTest::newRow("device gone, not yet noticed") << true << "WriteFile function failed (Error: 5)";
}

void TComPortTest::writeStrFailures()
{
    QFETCH(bool, open);
    QFETCH(QString, message);

    TLink link;
    if (open) {
        link.port.Open();
        link.device.closeMaster();
        QVERIFY(link.port.Connected());
    }
    QSignalSpy written(&link.port, &TComPort::written);
    int writtenBeforeThrow = -1;
    try {
        link.port.WriteStr("FIREascent\r");
        QFAIL("no error");
    } catch (const EComPort& e) {
        writtenBeforeThrow = static_cast<int>(written.count());
        QCOMPARE(QString::fromLatin1(e.what()), message);
    }
    QCOMPARE(writtenBeforeThrow, 1);
    QCOMPARE(written.first().at(0).toByteArray(), QByteArray("FIREascent\r"));
    QCOMPARE(written.first().at(1).toString(), message);
}

void TComPortTest::stalledWriteTimesOutAndNeverGoesOutLater()
{
    TLink link;
    bool inWrite = false;
    bool lineDuringWrite = false;
    link.onLine([&](const std::string& line) {
        lineDuringWrite = lineDuringWrite || inWrite;
        link.lines.push_back(line);
    });
    link.port.Open();
    // The device stops reading: its queue fills up and nothing more can be written.
    QVERIFY(link.device.fillSlaveOutput() > 0);
    link.device.write("ADC 1 2 3\r\n"); // arrives while the write waits

    const std::string command = "FIREascent\r";
    const qint64 timeoutMs = static_cast<qint64>(command.size()) * 100 + 1000;
    QElapsedTimer elapsed;
    elapsed.start();
    QSignalSpy written(&link.port, &TComPort::written);
    inWrite = true;
    try {
        link.port.WriteStr(command);
        inWrite = false;
        QFAIL("the write did not fail");
    } catch (const EComPort& e) {
        inWrite = false;
        QCOMPARE(e.what(), "WriteFile function failed (Error: 110)");
        QCOMPARE(e.code(), 110);
    }
    QCOMPARE(written.count(), 1);
    QCOMPARE(written.first().at(1).toString(),
             QStringLiteral("WriteFile function failed (Error: 110)"));
    QVERIFY2(elapsed.elapsed() >= timeoutMs - 10, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(elapsed.elapsed() < timeoutMs + 1000);
    QVERIFY(link.port.Connected());

    // The line that came in meanwhile is handled afterwards, not inside the write.
    QVERIFY(link.waitForLines(1));
    QVERIFY(!lineDuringWrite);

    // The device reads again: the failed command must never reach it.
    const std::string later = DrainWhileRunning(link.device, 1000);
    QVERIFY(later.find_first_not_of('x') == std::string::npos);

    link.port.WriteStr("RESETall\r");
    QCOMPARE(link.device.readFor(200ms), "RESETall\r");
}

void TComPortTest::openFailures_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing device") << "/dev/nolvar-no-such-device"
                                    << "Unable to open com port (Error: 2)";
    QTest::newRow("empty name (nothing selected)") << ""
                                                   << "Unable to open com port (Error: 2)";
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "Unable to open com port (Error: 25)";
    QTest::newRow("a folder") << "/tmp"
                              << "Unable to open com port (Error: 21)";
}

void TComPortTest::openFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, message);

    TComPort comPort;
    comPort.setPort(port);
    QSignalSpy opened(&comPort, &TComPort::opened);
    try {
        comPort.Open();
        QFAIL("the open did not fail");
    } catch (const EComPort& e) {
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
    QVERIFY(!comPort.Connected());
    QCOMPARE(opened.count(), 0);
}

void TComPortTest::secondOpenerIsRefused_data()
{
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("same path") << false;
    QTest::newRow("through a symbolic link") << true;
}

void TComPortTest::secondOpenerIsRefused()
{
    QFETCH(bool, throughLink);

    TLink first;
    first.port.Open();
    TTempDir dir;
    std::string path = first.device.slavePath();
    if (throughLink) {
        path = dir.file("cutter");
        MakeSymlink(first.device.slavePath(), path);
    }

    TComPort second;
    second.setPort(QString::fromStdString(path));
    try {
        second.Open();
        QFAIL("the second open did not fail");
    } catch (const EComPort& e) {
        QCOMPARE(e.what(), "Unable to open com port (Error: 16)");
    }
    QVERIFY(!second.Connected());

    // The first port is untouched.
    QVERIFY(first.port.Connected());
    first.device.write("still here\r\n");
    QVERIFY(first.waitForLines(1));
    first.port.WriteStr("RESETall\r");
    QCOMPARE(first.device.readFor(100ms), "RESETall\r");

    // Once released, the device can be opened again.
    first.port.Close();
    second.Open();
    QVERIFY(second.Connected());
}

void TComPortTest::lineSettings_data()
{
    QTest::addColumn<TBaudRate>("baudRate");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<TFlowControl>("flow");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");

    QTest::newRow("defaults") << TBaudRate::br9600 << TStopBits::sbOneStopBit
                              << TFlowControl::fcNone << int(B9600) << false << false << false;
    QTest::newRow("115200, 2 stop bits")
        << TBaudRate::br115200 << TStopBits::sbTwoStopBits << TFlowControl::fcNone << int(B115200)
        << true << false << false;
    QTest::newRow("hardware flow control")
        << TBaudRate::br9600 << TStopBits::sbOneStopBit << TFlowControl::fcHardware << int(B9600)
        << false << true << false;
    QTest::newRow("software flow control")
        << TBaudRate::br9600 << TStopBits::sbOneStopBit << TFlowControl::fcSoftware << int(B9600)
        << false << false << true;
}

void TComPortTest::lineSettings()
{
    QFETCH(TBaudRate, baudRate);
    QFETCH(TStopBits, stopBits);
    QFETCH(TFlowControl, flow);
    QFETCH(int, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);

    TPtyPair device;
    TComSettings settings = SettingsFor(device.slavePath());
    settings.BaudRate = baudRate;
    settings.StopBits = stopBits;
    ApplyFlowControl(settings.FlowControl, flow);
    TComPort port;
    port.setSettings(settings);
    // A pseudo-terminal has no modem lines: holding DTR and RTS off must not fail the open.
    port.Open();
    QVERIFY(port.Connected());

    termios tio{};
    QCOMPARE(tcgetattr(device.masterFd(), &tio), 0); // the master shows the slave's settings
    QCOMPARE(int(cfgetospeed(&tio)), speed);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE((tio.c_cflag & CSTOPB) != 0, twoStopBits);
    QCOMPARE((tio.c_cflag & CRTSCTS) != 0, rtsCts);
    QCOMPARE((tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), xonXoff);
    QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

void TComPortTest::refusedLineSettingReleasesTheDevice_data()
{
    QTest::addColumn<TDataBits>("dataBits");
    QTest::addColumn<TParityBits>("parity");
    QTest::addColumn<TStopBits>("stopBits");

    // A pseudo-terminal is always 8 bits without parity; QSerialPort reports only some of
    // these refusals itself.
    const auto eight = TDataBits::dbEight;
    const auto none = TParityBits::prNone;
    const auto one = TStopBits::sbOneStopBit;
    QTest::newRow("5 data bits") << TDataBits::dbFive << none << one;
    QTest::newRow("6 data bits") << TDataBits::dbSix << none << one;
    QTest::newRow("7 data bits") << TDataBits::dbSeven << none << one;
    QTest::newRow("odd parity") << eight << TParityBits::prOdd << one;
    QTest::newRow("even parity") << eight << TParityBits::prEven << one;
    QTest::newRow("mark parity") << eight << TParityBits::prMark << one;
    QTest::newRow("space parity") << eight << TParityBits::prSpace << one;
    QTest::newRow("7 data bits, even parity, 2 stop bits")
        << TDataBits::dbSeven << TParityBits::prEven << TStopBits::sbTwoStopBits;
    // No system setting gives 1.5 stop bits.
    QTest::newRow("1.5 stop bits") << eight << none << TStopBits::sbOne5StopBits;
}

void TComPortTest::refusedLineSettingReleasesTheDevice()
{
    QFETCH(TDataBits, dataBits);
    QFETCH(TParityBits, parity);
    QFETCH(TStopBits, stopBits);

    TPtyPair device;
    TComSettings settings = SettingsFor(device.slavePath());
    settings.DataBits = dataBits;
    settings.Parity = parity;
    settings.StopBits = stopBits;
    TComPort port;
    port.setSettings(settings);
    try {
        port.Open();
        QFAIL("the open did not fail");
    } catch (const EComPort& e) {
        QCOMPARE(e.what(), "SetCommState function failed (Error: 22)");
    }
    QVERIFY(!port.Connected());

    // The device was released: another port opens it.
    TComPort other;
    other.setPort(QString::fromStdString(device.slavePath()));
    other.Open();
    QVERIFY(other.Connected());
}

void TComPortTest::lostDeviceClosesThePortWithoutSpinning()
{
    TLink link;
    QSignalSpy lost(&link.port, &TComPort::linkLost);
    link.port.Open();

    link.device.closeMaster(); // the adapter is unplugged
    QTRY_VERIFY_WITH_TIMEOUT(!link.port.Connected(), 2000);
    QCOMPARE(lost.count(), 1);
    QVERIFY(lost.first().first().toString().startsWith(link.port.settings().Port));

    // The device stays away: the program idles, it does not spin on the dead descriptor.
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(1000);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    const auto wallMs = static_cast<double>(wall.elapsed());
    qInfo("CPU while the device is gone: %.1f ms in %.0f ms", cpuMs, wallMs);
    QVERIFY2(cpuMs < wallMs / 10, qPrintable(QString::number(cpuMs)));
    QCOMPARE(lost.count(), 1);
    QVERIFY(!link.port.Connected());
    QVERIFY_THROWS_EXCEPTION(EComPort, link.port.WriteStr("FIREascent\r"));
}

void TComPortTest::returningDeviceIsReopened()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    auto device = PlugIn(path);

    TComPort port;
    port.setSettings(SettingsFor(path));
    TReceivePipeline pipeline;
    TComDataPacket packet(pipeline);
    packet.setStopString("\r\n");
    packet.setComPort(&port);
    std::vector<std::string> lines;
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) { lines.push_back(line->bytes); });
    QSignalSpy opened(&port, &TComPort::opened);
    QSignalSpy lost(&port, &TComPort::linkLost);
    QSignalSpy restored(&port, &TComPort::linkRestored);
    port.Open();

    device->write("ADC 1 2 3\r\nBARO 12"); // the second line is cut off by the loss
    QTRY_COMPARE(lines.size(), std::size_t(1));
    // Unplugged: the device goes, and so does its link, as the system removes
    // /dev/serial/by-id links (else another pty could take the old number meanwhile).
    device.reset();
    std::filesystem::remove(path);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    QTest::qWait(700); // at least one look for the device while it is away
    QCOMPARE(restored.count(), 0);

    device = PlugIn(path);
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 3000);
    QVERIFY(port.Connected());
    QCOMPARE(opened.count(), 2);
    QCOMPARE(lost.count(), 1);

    device->write("34 5 6\r\nUCMAX 125\r\n");
    QTRY_COMPARE(lines.size(), std::size_t(3));
    QCOMPARE(lines, (std::vector<std::string>{"ADC 1 2 3", "34 5 6", "UCMAX 125"}));
    port.WriteStr("RESETall\r");
    QCOMPARE(device->readFor(100ms), "RESETall\r");
}

void TComPortTest::closeStopsWatching()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    auto device = PlugIn(path);
    TComPort port;
    port.setSettings(SettingsFor(path));
    QSignalSpy lost(&port, &TComPort::linkLost);
    QSignalSpy restored(&port, &TComPort::linkRestored);
    port.Open();

    device.reset();
    std::filesystem::remove(path);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 2000);
    port.Close();
    device = PlugIn(path);
    QTest::qWait(1500);
    QCOMPARE(restored.count(), 0);
    QVERIFY(!port.Connected());
}

void TComPortTest::failedOpenDoesNotWatch()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    TComPort port;
    port.setSettings(SettingsFor(path));
    QSignalSpy opened(&port, &TComPort::opened);
    QVERIFY_THROWS_EXCEPTION(EComPort, port.Open());

    TPtyPair device;
    MakeSymlink(device.slavePath(), path);
    QTest::qWait(1500);
    QVERIFY(!port.Connected());
    QCOMPARE(opened.count(), 0);
}

QTEST_MAIN(TComPortTest)
#include "tst_comport.moc"
