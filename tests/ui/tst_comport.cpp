// SPDX-License-Identifier: GPL-3.0-or-later
// The serial link through real pseudo-terminals: lines in, in order and whole, and commands
// out, byte for byte, with their failures and write timeouts. CTest runs the failure cases a
// second time under German system messages: the error codes must not change.

#include "ComPortTesting.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::vector<std::string>)

class TComPortTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RequireGermanMessagesWhenAskedFor(); }

    void linesArriveInOrder_data();
    void linesArriveInOrder();
    void failingHandlerDoesNotStopTheLines();
    void closeDiscardsUnreadInput();

    void writeStrPutsExactlyTheBytes_data();
    void writeStrPutsExactlyTheBytes();
    void writeStrFailures_data();
    void writeStrFailures();
    void stalledWriteTimesOutAndNeverGoesOutLater();
};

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
    // Each batch is read on its own: the next goes out once the port has read this one.
    std::size_t total = 0;
    for (const QByteArray& batch : batches) {
        link.device.write(batch.toStdString());
        total += static_cast<std::size_t>(batch.size());
        QVERIFY(link.waitForBytes(total));
    }
    // Every byte has been read and cut: the lines are all there, and no more will come.
    QCOMPARE(link.bytesRead, total);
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
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (link.device.inputWaiting() < 5 && std::chrono::steady_clock::now() < deadline) {
        ::usleep(1000);
    }
    QCOMPARE(link.device.inputWaiting(), std::size_t(5));
    link.port.Close();
    QVERIFY(!link.port.Connected());
    link.port.Close(); // closing a closed port does nothing

    link.port.Open();
    link.device.write("NEW\r\n");
    // What the device holds is read in order: an "OLD" kept would come first.
    QVERIFY(link.waitForBytes(5));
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
    // Its own timeout can only be waited out longer on a busy machine, never shorter.
    QVERIFY2(elapsed.elapsed() >= timeoutMs - 10, qPrintable(QString::number(elapsed.elapsed())));
    qInfo("the write gave up after %lld ms (timeout %lld ms)", elapsed.elapsed(), timeoutMs);
    QVERIFY(link.port.Connected());

    // The line that came in meanwhile is handled afterwards, not inside the write.
    QVERIFY(link.waitForLines(1));
    QVERIFY(!lineDuringWrite);

    // The device reads again: what is left of its own filler comes out, and the next
    // command right after it. Bytes keep their order, so the failed command, had any of it
    // stayed queued, would come between the two.
    const std::string filler = link.device.readQueued();
    QVERIFY2(filler.find_first_not_of('x') == std::string::npos, filler.c_str());
    link.port.WriteStr("RESETall\r");
    QCOMPARE(link.device.readCount(9, kPatience), "RESETall\r");
}

QTEST_MAIN(TComPortTest)
#include "tst_comport.moc"
