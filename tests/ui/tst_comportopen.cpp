// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the serial port on real pseudo-terminals: open failures, exclusive access, line
// settings and refused ones, and a device that goes away and comes back. CTest runs the
// failure cases a second time under German system messages: the error codes must not
// change.

#include "ComPortTesting.h"
#include "ProcessStats.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

// Each test drives a TComPort against a pseudo-terminal whose far end it holds itself, then judges
// the port by exception text, signal counts, termios flags and the bytes that pass. The first four
// tests take rows from the _data slot of the same name. The hot-plug tests open the port through a
// symbolic link in a temporary folder, so a new pty can take over the same path. Loss and return
// are noticed in the event loop, which the QTRY macros, QSignalSpy::wait and qWait run; the port's
// child QTimer paces the looks for a lost device.
Q_DECLARE_METATYPE(nolvar::TBaudRate)
Q_DECLARE_METATYPE(nolvar::TDataBits)
Q_DECLARE_METATYPE(nolvar::TStopBits)
Q_DECLARE_METATYPE(nolvar::TParityBits)
Q_DECLARE_METATYPE(nolvar::TFlowControl)

class TComPortOpenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RequireGermanMessagesWhenAskedFor(); }

    // QtTest finds these slots by name: a slot ending in _data fills the table for its partner,
    // which then runs once per row. Renaming one of a pair breaks the link.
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

void TComPortOpenTest::openFailures_data()
{
    // The string literals in the rows are stored as QString, so the columns must be QString to
    // match both them and QFETCH.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing device") << "/dev/nolvar-no-such-device"
                                    << "Unable to open com port (Error: 2)";
    QTest::newRow("empty name (nothing selected)") << ""
                                                   << "Unable to open com port (Error: 2)";
    // /dev/null can be opened but has no terminal attributes, hence ENOTTY (25) and not ENOENT
    // (2).
    QTest::newRow("not a terminal") << "/dev/null"
                                    << "Unable to open com port (Error: 25)";
    // A folder cannot be opened for writing, which gives EISDIR (21).
    QTest::newRow("a folder") << "/tmp"
                              << "Unable to open com port (Error: 21)";
}

void TComPortOpenTest::openFailures()
{
    QFETCH(QString, port);
    QFETCH(QString, message);

    TComPort comPort;
    comPort.setPort(port);
    // The spy is attached before Open, so a signal sent from inside the call would be counted too.
    QSignalSpy opened(&comPort, &TComPort::opened);
    try {
        comPort.Open();
        // QFAIL records the failure and leaves the function; it is reached when Open returns
        // without throwing.
        QFAIL("the open did not fail");
    } catch (const EComPort& e) {
        QCOMPARE(QString::fromStdString(e.what()), message);
    }
    QVERIFY(!comPort.Connected());
    QCOMPARE(opened.count(), 0);
}

void TComPortOpenTest::secondOpenerIsRefused_data()
{
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("same path") << false;
    QTest::newRow("through a symbolic link") << true;
}

void TComPortOpenTest::secondOpenerIsRefused()
{
    QFETCH(bool, throughLink);

    TLink first;
    first.port.Open();
    // Declared outside the if because the path is used again by the last Open, after the first
    // port has let go.
    TTempDir dir;
    std::string path = first.device.slavePath();
    // The link gives the same device a second name, so a check that compares path names would miss
    // that it is taken.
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
        // 16 is EBUSY, expected for both rows: the refusal does not depend on the name used.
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
    // The object whose Open failed is used again on purpose: a refused open must leave it fit for
    // another try.
    second.Open();
    QVERIFY(second.Connected());
}

void TComPortOpenTest::lineSettings_data()
{
    QTest::addColumn<TBaudRate>("baudRate");
    QTest::addColumn<TStopBits>("stopBits");
    QTest::addColumn<TFlowControl>("flow");
    // The speed constants are cast to int in the rows because a value's type must match its column
    // exactly.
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

void TComPortOpenTest::lineSettings()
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
    // CSIZE masks a field of several bits, so it is compared with CS8 as a whole; a test for
    // non-zero would also accept CS7.
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE((tio.c_cflag & CSTOPB) != 0, twoStopBits);
    QCOMPARE((tio.c_cflag & CRTSCTS) != 0, rtsCts);
    // Software flow control counts as on when both directions are set; IXON or IXOFF alone gives
    // false here.
    QCOMPARE((tio.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), xonXoff);
    // Without ICANON, bytes are readable before a line ends; without ECHO, the terminal does not
    // send the device's own bytes back to it.
    QCOMPARE(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

void TComPortOpenTest::refusedLineSettingReleasesTheDevice_data()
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
    // Several refused settings at once must still give the same single error as one.
    QTest::newRow("7 data bits, even parity, 2 stop bits")
        << TDataBits::dbSeven << TParityBits::prEven << TStopBits::sbTwoStopBits;
    // No system setting gives 1.5 stop bits.
    QTest::newRow("1.5 stop bits") << eight << none << TStopBits::sbOne5StopBits;
}

void TComPortOpenTest::refusedLineSettingReleasesTheDevice()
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
        // 22 is EINVAL. The text differs from that of a failed open, which tells a refused setting
        // from a device that could not be opened.
        QCOMPARE(e.what(), "SetCommState function failed (Error: 22)");
    }
    QVERIFY(!port.Connected());

    // The device was released: another port opens it.
    TComPort other;
    // The failed port is still in scope here, so its destructor cannot be what frees the device:
    // Open itself must have let go before throwing.
    other.setPort(QString::fromStdString(device.slavePath()));
    other.Open();
    QVERIFY(other.Connected());
}

void TComPortOpenTest::lostDeviceClosesThePortWithoutSpinning()
{
    TLink link;
    QSignalSpy lost(&link.port, &TComPort::linkLost);
    link.port.Open();

    link.device.closeMaster(); // the adapter is unplugged
    // The hang-up is noticed once the event loop runs, which this macro does while it polls.
    QTRY_VERIFY_WITH_TIMEOUT(!link.port.Connected(), kPatienceMs);
    QCOMPARE(lost.count(), 1);
    QVERIFY(lost.first().first().toString().startsWith(link.port.settings().Port));

    // The device stays away: the program idles, it does not spin on the dead descriptor.
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer wall;
    wall.start();
    // qWait keeps the event loop running, so a notifier firing without end on the dead descriptor
    // would show up as CPU time; a plain sleep would hide it.
    QTest::qWait(1000);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    const auto wallMs = static_cast<double>(wall.elapsed());
    qInfo("CPU while the device is gone: %.1f ms in %.0f ms", cpuMs, wallMs);
    // The limit scales with the measured time: for 1000 ms of waiting, less than 100 ms of CPU,
    // while a spinning loop would use close to the full second.
    QVERIFY2(cpuMs < wallMs / 10, qPrintable(QString::number(cpuMs)));
    // Still one: the looks that fail while the device is away must not report the loss again.
    QCOMPARE(lost.count(), 1);
    QVERIFY(!link.port.Connected());
    QVERIFY_THROWS_EXCEPTION(EComPort, link.port.WriteStr("FIREascent\r"));
}

void TComPortOpenTest::returningDeviceIsReopened()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    auto device = PlugIn(path);

    TComPort port;
    port.setSettings(SettingsFor(path));
    TReceivePipeline pipeline;
    // Bytes go from the port through the packet, which cuts them at the stop string, to the
    // pipeline's subscribers. The packet is declared after the pipeline and the port, so it is
    // destroyed before both.
    TComDataPacket packet(pipeline);
    packet.setStopString("\r\n");
    packet.setComPort(&port);
    std::vector<std::string> lines;
    pipeline.SubscribeLines([&](const TReceivedLinePtr& line) { lines.push_back(line->bytes); });
    QSignalSpy opened(&port, &TComPort::opened);
    QSignalSpy lost(&port, &TComPort::linkLost);
    QSignalSpy restored(&port, &TComPort::linkRestored);
    std::size_t bytesRead = 0;
    // Raw bytes are counted because an unfinished line yields no entry in lines, so its arrival
    // could not be seen there.
    QObject::connect(&port, &TComPort::dataReceived, &port, [&](const QByteArray& bytes) {
        bytesRead += static_cast<std::size_t>(bytes.size());
    });
    port.Open();

    const std::string sent = "ADC 1 2 3\r\nBARO 12"; // the second line is cut off by the loss
    device->write(sent);
    // Waits for all 18 bytes, 11 for the ADC line with its CR LF and 7 for "BARO 12", so that the
    // partial line has been read before the device goes.
    QTRY_VERIFY_WITH_TIMEOUT(bytesRead == sent.size(), kPatienceMs);
    QCOMPARE(lines.size(), std::size_t(1));
    // Unplugged: the device goes, and so does its link, as the system removes
    // /dev/serial/by-id links (else another pty could take the old number meanwhile).
    device.reset();
    std::filesystem::remove(path);
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kPatienceMs);
    // At least one look for the device while it is away.
    auto* reopen = port.findChild<QTimer*>();
    // The port's timer is reached as a child object; it must be running once the loss has been
    // reported.
    QVERIFY(reopen != nullptr && reopen->isActive());
    QSignalSpy looked(reopen, &QTimer::timeout);
    QVERIFY(looked.wait(kPatienceMs));
    QCOMPARE(restored.count(), 0);

    device = PlugIn(path);
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, kPatienceMs);
    QVERIFY(port.Connected());
    // Two: one for the explicit Open and one for the automatic reopening, which therefore sends
    // opened as well as linkRestored.
    QCOMPARE(opened.count(), 2);
    QCOMPARE(lost.count(), 1);

    device->write("34 5 6\r\nUCMAX 125\r\n");
    QTRY_COMPARE(lines.size(), std::size_t(3));
    // The "BARO 12" read before the loss is dropped. Had it been kept, the second entry would be
    // "BARO 1234 5 6", a false value joined from two connections.
    QCOMPARE(lines, (std::vector<std::string>{"ADC 1 2 3", "34 5 6", "UCMAX 125"}));
    port.WriteStr("RESETall\r");
    QCOMPARE(device->readFor(100ms), "RESETall\r");
}

void TComPortOpenTest::closeStopsWatching()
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
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, kPatienceMs);
    // The port is already disconnected here, yet Close still has work to do: it ends the wait for
    // the device.
    port.Close();
    QVERIFY(!port.findChild<QTimer*>()->isActive());
    device = PlugIn(path);
    // The device is back under its old path, so a look in this time would find it and reopen the
    // port.
    QTest::qWait(1500);
    QCOMPARE(restored.count(), 0);
    QVERIFY(!port.Connected());
}

void TComPortOpenTest::failedOpenDoesNotWatch()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    TComPort port;
    port.setSettings(SettingsFor(path));
    QSignalSpy opened(&port, &TComPort::opened);
    // Nothing exists at the path yet, so this first Open fails.
    QVERIFY_THROWS_EXCEPTION(EComPort, port.Open());

    // The timer exists even though no open has succeeded, but it must be idle: watching starts
    // with the loss of an open link, not with a failed Open.
    QVERIFY(!port.findChild<QTimer*>()->isActive());
    TPtyPair device;
    // The device now appears at the very path that failed, so a port that was watching after all
    // would connect during the wait.
    MakeSymlink(device.slavePath(), path);
    QTest::qWait(1500);
    QVERIFY(!port.Connected());
    QCOMPARE(opened.count(), 0);
}

// Supplies main with the application object that the timers and the event loop need. The moc file
// is included below because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TComPortOpenTest)
#include "tst_comportopen.moc"
