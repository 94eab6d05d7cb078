// SPDX-License-Identifier: GPL-3.0-or-later
// Replaying a flight log in the window: the recorded pace, the status bar, damaged and
// unreadable files, "open flight log..." from a live session, and that no byte reaches any
// device during a replay, in the window and in the real program.

#include "FlightLogTesting.h"
#include "log/FlightReplay.h"
#include "mainwindow/uConfigForm.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

const TReceiveTime kStart = TReceiveTime{} + 1'797'329'702'000ms; // 2026-12-15T10:15:02Z

// A flight of three seconds: a supply line at once, a cut-off voltage at the end.
void writeShortFlight(const std::string& path, const std::string& tail = {})
{
    TFlightLogHeader header;
    header.startedAt = kStart;
    header.port = "/dev/ttyUSB0";
    writeFlightLog(path, header,
                   {{kStart + 100ms, TBytesReceived{"ADC 1000 2000 3000\r\n"}},
                    {kStart + 200ms, TCommandWritten{"FIREascent\r", ""}},
                    {kStart + 3s, TBytesReceived{"UCMAX 125\r\n"}},
                    {kStart + 3100ms, TRecordingStopped{"operator"}}},
                   tail);
}

const char* const kCommandActions[] = {
    "savetimersetup1",   "starttimer1",        "resettimer1",
    "loadBatterieon1",   "loadBatteryoff1",    "discharge1",
    "fireascentcutter1", "firedescentcutter1", "setpreasurelevel1",
};

// Whether some process holds the device, as the program's port does while it is open.
bool deviceLocked(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

} // namespace

class TFlightReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void replayKeepsTheRecordedPace();
    void damagedOrUnreadableFiles_data();
    void damagedOrUnreadableFiles();
    void openFlightLogFromALiveSession_data();
    void openFlightLogFromALiveSession();
    void programReplaysWithoutOpeningAnyDevice();
    void programRefusesALogItCannotRead();
};

void TFlightReplayTest::replayKeepsTheRecordedPace()
{
    TTempDir dir;
    const std::string log = dir.file("short.nolvarlog");
    writeShortFlight(log);

    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    auto* replay = form.findChild<TFlightReplay*>();
    // When each line is handed to the window, and what the status bar said meanwhile.
    QElapsedTimer clock;
    std::vector<qint64> handedAtMs;
    form.Pipeline().SubscribeLines(
        [&](const TReceivedLinePtr&) { handedAtMs.push_back(clock.elapsed()); });
    clock.start();
    QVERIFY(form.ReplayFlightLog(QString::fromStdString(log)));
    QTRY_COMPARE(listEntries(form), QStringList{QStringLiteral("-->  # ADC 1000 2000 3000")});
    QVERIFY(replay->Playing());
    // A second into the flight the position moves on; a machine that took that long to get
    // here has seen the first line's text go already.
    if (handedAtMs.size() == 1 && clock.elapsed() < 900) {
        QCOMPARE(labelText(form, QStringLiteral("ReplayState")),
                 QStringLiteral("replay: 00:00:00 of 00:00:03 at 10:15:02 UTC"));
    }
    QCOMPARE(replay->Detail(), QStringLiteral("flight log short.nolvarlog"));

    QTRY_VERIFY_WITH_TIMEOUT(!replay->Playing(), kPatienceMs);
    // The cut-off voltage came three seconds into the flight, and not earlier in the replay
    // (allowing for a coarse timer, which may fire up to 5 % early).
    QCOMPARE(handedAtMs.size(), std::size_t(2));
    QVERIFY2(handedAtMs[1] >= 2850, qPrintable(QStringLiteral("after %1 ms").arg(handedAtMs[1])));
    QTRY_COMPARE(listEntries(form).value(0), QStringLiteral("-->  # UCMAX 125"));
    QCOMPARE(labelText(form, QStringLiteral("ReplayState")),
             QStringLiteral("replay ended: 00:00:03 of 00:00:03 at 10:15:05 UTC"));
}

void TFlightReplayTest::damagedOrUnreadableFiles_data()
{
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<QString>("state");

    QTest::newRow("torn last line")
        << R"({"time":"2026-12-15T10:15:06.000Z","event":"rece)" << true
        << "replay ended, 1 damaged line: 00:00:03 of 00:00:03 at 10:15:05 UTC";
    QTest::newRow("missing") << "missing" << false
                             << "replay failed: %1: No such file or directory";
    QTest::newRow("not a flight log")
        << "capture" << false << "replay failed: %1 is not a flight log";
}

void TFlightReplayTest::damagedOrUnreadableFiles()
{
    QFETCH(QString, tail);
    QFETCH(bool, plays);
    QFETCH(QString, state);

    TTempDir dir;
    const std::string log = dir.file("flight.nolvarlog");
    if (tail == QLatin1String("capture")) {
        std::ofstream(log, std::ios::binary) << "ADC 1000 2000 3000\r\nUCMAX 125\r\n";
    } else if (tail != QLatin1String("missing")) {
        writeShortFlight(log, tail.toStdString());
    }
    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    form.setReplaySpeed(0);
    QString failure;
    QCOMPARE(form.ReplayFlightLog(QString::fromStdString(log), &failure), plays);
    const QString expected =
        state.contains(QLatin1String("%1")) ? state.arg(QString::fromStdString(log)) : state;
    // A file that cannot be played leaves the status bar as it was.
    QTRY_COMPARE(labelText(form, QStringLiteral("ReplayState")), plays ? expected : QString());
    QCOMPARE(failure, plays ? QString() : expected);
    if (plays) {
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("ReplayState"))->toolTip(),
                 expected + QStringLiteral("\nflight log flight.nolvarlog\nskipped line 6: the "
                                           "last line is torn (48 bytes ignored)"));
    }
    QTRY_COMPARE(listEntries(form).size(), plays ? 2 : 0);
}

void TFlightReplayTest::openFlightLogFromALiveSession_data()
{
    QTest::addColumn<bool>("replay");
    QTest::newRow("the operator replays") << true;
    QTest::newRow("the operator thinks again") << false;
}

void TFlightReplayTest::openFlightLogFromALiveSession()
{
    QFETCH(bool, replay);

    TTempDir dir;
    const std::string log = dir.file("flight.nolvarlog");
    writeShortFlight(log);
    TConnectedWindow window;
    TNolvarconfigForm config;
    window.form.setConfigForm(&config);
    window.form.setReplaySpeed(0);
    window.device.write("BARO 101325 2345 101300\r\n");
    QTRY_COMPARE(listEntries(window.form).size(), 1);

    QString question;
    whenModal<QFileDialog>([&](QFileDialog* files) {
        // Typed as the operator types it: selectFile() leaves the name field alone while it
        // has the focus, and whether it has it yet depends on how fast the window came up.
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name != nullptr);
        name->setText(QString::fromStdString(log));
        whenModal<QMessageBox>([&](QMessageBox* ask) {
            question = ask->text();
            ask->button(replay ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        static_cast<QDialog*>(files)->accept();
        if (files->isVisible()) {
            files->reject(); // so that the test goes on to its end
            QFAIL("the file dialog did not take the flight log");
        }
    });
    trigger(window.form, "openflightlog1");
    QVERIFY(question.startsWith(QLatin1String("A replay closes the link to the device")));
    QCOMPARE(comPort(window.form).Connected(), !replay);
    if (!replay) {
        QCOMPARE(listEntries(window.form).size(), 1);
        trigger(window.form, "fireascentcutter1");
        QCOMPARE(window.device.readCount(11, 2s), std::string("FIREascent\r"));
        return;
    }
    QTRY_COMPARE(listEntries(window.form),
                 (QStringList{QStringLiteral("-->  # UCMAX 125"),
                              QStringLiteral("-->  # ADC 1000 2000 3000")}));

    // Every way of sending behaves as with no link, and recording waits for the live flight.
    for (const char* action : kCommandActions) {
        trigger(window.form, action);
    }
    trigger(window.form, "show1");
    QVERIFY(config.isVisible());
    config.Button1Click();
    for (const char* edit : {"edLadespannung", "Edit1"}) {
        QTest::keyClicks(config.findChild<QLineEdit*>(QLatin1String(edit)), QStringLiteral("95"));
        QTest::keyClick(config.findChild<QLineEdit*>(QLatin1String(edit)), Qt::Key_Return);
    }
    trigger(window.form, "startrecording1");
    QCOMPARE(labelText(window.form, QStringLiteral("RecordState")),
             QStringLiteral("recording: not during a replay"));
    QCOMPARE(window.device.readFor(500ms), std::string());
    QVERIFY(!deviceLocked(window.device.slavePath()));
}

void TFlightReplayTest::programReplaysWithoutOpeningAnyDevice()
{
    TTempDir dir;
    const std::string log = dir.file("flight.nolvarlog");
    writeShortFlight(log);
    TPtyPair device;

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(NOLVAR_PROGRAM),
                  {QStringLiteral("--replay"), QString::fromStdString(log),
                   QStringLiteral("--port"), QString::fromStdString(device.slavePath())});
    QVERIFY(program.waitForStarted(10000));
    // Long enough for a start-up that opened the port to have done so and written.
    QCOMPARE(device.readFor(1500ms), std::string());
    QCOMPARE(program.state(), QProcess::Running);
    QVERIFY(!deviceLocked(device.slavePath()));
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

void TFlightReplayTest::programRefusesALogItCannotRead()
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(NOLVAR_PROGRAM),
                  {QStringLiteral("--replay"), QStringLiteral("/nonexistent/flight.nolvarlog")});
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 1);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(errors.contains(QLatin1String("nolvar: replay failed: /nonexistent/flight.nolvarlog: "
                                           "No such file or directory\n")),
             qPrintable(errors));
}

QTEST_MAIN(TFlightReplayTest)
#include "tst_flightreplay.moc"
