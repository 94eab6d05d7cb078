// SPDX-License-Identifier: GPL-3.0-or-later
// nolvar-replay shows, for a capture of the device line, the texts the window shows for
// the same bytes.

#include "FlightLogTesting.h"
#include "WindowTesting.h"
#include "flight/StandardAtmosphere.h"
#include "log/FlightLog.h"
#include "log/FlightReplay.h"
#include "watch/AlarmsWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <chrono>
#include <clocale>
#include <cmath>
#include <locale.h>
#include <string>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// Every kind of line, timer lines for both timers, a line split by a lone CR, a Latin-1
// byte, JSON's special characters, and more than 20 lines so the list has dropped some.
std::string capture()
{
    // The literal holds ten CR LF endings and the loop below adds fifteen, which makes the 25
    // received lines that the tests count on. A change here has to be carried over to those
    // counts.
    std::string bytes = "tail of an earlier line\r\n"
                        "ADC 1000 2000 3000\r\n"
                        "BARO 101325 -2345 101300\r\n"
                        "AscTimer 1 1 1 90050 180 125\r\n"
                        "DescTimer 0 0 0 0 240 0\r\n"
                        "UCMAX 125\r\n"
                        "FireAscent \"cut\" \\ done\r\n"
                        "ADC 1000 400 2000\r\n"
                        "T\xb0\tC\r\r\n"
                        "\r\n";
    // The pressure falls by 7 each time, so no two of these lines are alike and a dropped or
    // swapped entry shows. The last one, i = 14, gives 90000 - 98 = 89902, the text the window
    // test waits for.
    for (int i = 0; i < 15; ++i) {
        bytes += "BARO " + std::to_string(90000 - i * 7) + " 1234 90000\r\n";
    }
    // Without a line end this is not a received line: it must add no object to the replay's
    // output.
    bytes += "unterminated rest";
    return bytes;
}

} // namespace

// Each test starts the replay program as a process of its own and judges it by its exit status and
// output, in two tests against a real window fed the same data.
class TReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void replayShowsWhatTheWindowShows();
    // Qt Test calls this before the test of the same name without "_data", which then runs once
    // for each row.
    void separatorFollowsTheLocale_data();
    void separatorFollowsTheLocale();
    void missingFileIsAnError();
    void flightLogGivesTheSameTextsAsACapture();
    void alarmsAndFlightValuesOfALog();
};

// The bytes go to the window through the device and to the program through a file; the last object
// printed must then equal what the window shows.
void TReplayTest::replayShowsWhatTheWindowShows()
{
    const std::string bytes = capture();
    TConnectedWindow window;
    window.device.write(bytes);
    auto* list = window.form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
    // The newest entry stands at row 0, so its arrival means the whole capture has been handled.
    // The list starts empty, hence the null check while the macro polls.
    QTRY_COMPARE(list->item(0) != nullptr ? list->item(0)->text() : QString(),
                 QStringLiteral("-->  # BARO 89902 1234 90000"));

    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Closing flushes the bytes for the other process to read; the file itself stays until the
    // object is destroyed.
    file.close();

    QProcess replay;
    // A fixed separator keeps the environment's locale out of the comparison.
    replay.start(QStringLiteral(NOLVAR_REPLAY),
                 {QStringLiteral("--decimal-separator"), QStringLiteral("."), file.fileName()});
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 0);
    const QList<QByteArray> lines = replay.readAllStandardOutput().split('\n');
    // One object per received line, and a final newline.
    QCOMPARE(lines.size(), 25 + 1);
    // The final newline leaves an empty last element, so of 26 elements the one at index 24 is the
    // last object, the state after the whole capture.
    const QJsonObject texts = QJsonDocument::fromJson(lines[lines.size() - 2]).object();

    for (const char* label : {"lbBattery", "lbCharging", "lbCapacity", "lbCharge", "lbBaroP",
                              "lbBaroT", "lbAscentTimer", "lbdescenttimer"}) {
        QCOMPARE(texts.value(QLatin1String(label)).toString(),
                 window.form.findChild<QLabel*>(QLatin1String(label))->text());
    }
    QCOMPARE(texts.value(QLatin1String("status0")).toString(),
             window.form.findChild<QLabel*>(QStringLiteral("StatusPanel0"))->text());
    QCOMPARE(texts.value(QLatin1String("status1")).toString(),
             window.form.findChild<QLabel*>(QStringLiteral("StatusPanel1"))->text());
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) {
        shown << list->item(i)->text();
    }
    QStringList replayed;
    for (const QJsonValue entry : texts.value(QLatin1String("ListBox1")).toArray()) {
        replayed << entry.toString();
    }
    QCOMPARE(replayed, shown);
    // Two lists that are equally short or empty would also compare equal; the count shows that the
    // limit of 20 was reached with 25 lines received.
    QCOMPARE(replayed.size(), 20);
}

void TReplayTest::separatorFollowsTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pressure");

    // The label follows the third number of the BARO line, in hundredths: 101300 gives 1013.00,
    // while the first, 101325, would give 1013.25.
    QTest::newRow("English") << "en_US.UTF-8" << QStringList()
                             << "pressure               :    1013.00 hPa";
    QTest::newRow("C") << "C" << QStringList() << "pressure               :    1013.00 hPa";
    QTest::newRow("German") << "de_DE.UTF-8" << QStringList()
                            << "pressure               :    1013,00 hPa";
    QTest::newRow("German, point given")
        << "de_DE.UTF-8" << QStringList{QStringLiteral("--decimal-separator"), QStringLiteral(".")}
        << "pressure               :    1013.00 hPa";
}

void TReplayTest::separatorFollowsTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QString, pressure);

    // A locale that is not generated runs as C, and the row would only repeat "C".
    if (const locale_t installed = newlocale(LC_ALL_MASK, locale.toLatin1().constData(), nullptr)) {
        // The locale was created just to learn whether it exists; the child process sets up its
        // own.
        freelocale(installed);
    } else {
        QSKIP(qPrintable(locale +
                         QStringLiteral(" is not generated (scripts/install-deps does it)")));
    }

    QProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LANG"));
    environment.remove(QStringLiteral("LC_NUMERIC"));
    // LC_ALL takes precedence over the other locale variables, so the row's locale alone decides
    // in the child.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    replay.setProcessEnvironment(environment);
    // With no file named, the program takes the capture from standard input.
    replay.start(QStringLiteral(NOLVAR_REPLAY), arguments);
    replay.write("BARO 101325 2345 101300\r\n");
    // This gives the program its end of input; without it, a program reading to the end would wait
    // until the timeout below.
    replay.closeWriteChannel();
    QVERIFY(replay.waitForFinished(10000));
    // One line was sent, so the whole output is a single JSON object and needs no splitting.
    const QJsonObject texts = QJsonDocument::fromJson(replay.readAllStandardOutput()).object();
    QCOMPARE(texts.value(QLatin1String("lbBaroP")).toString(), pressure);
}

void TReplayTest::missingFileIsAnError()
{
    QProcess replay;
    replay.start(QStringLiteral(NOLVAR_REPLAY), {QStringLiteral("/nonexistent/capture.bin")});
    QVERIFY(replay.waitForFinished(10000));
    // Status 2 stands for a file that cannot be read, as distinct from the 1 of a torn log.
    QCOMPARE(replay.exitCode(), 2);
    QVERIFY(replay.readAllStandardError().contains("cannot read /nonexistent/capture.bin"));
    QVERIFY(replay.readAllStandardOutput().isEmpty());
}

namespace {

// Runs the program on a file and returns its output. On a timeout or an unexpected status it
// returns the status and the error text instead, so that the caller's comparison fails and can
// show them; errors is then left untouched.
QByteArray replayOutput(const QString& file, int expectedExit, QByteArray* errors = nullptr)
{
    QProcess replay;
    replay.start(QStringLiteral(NOLVAR_REPLAY),
                 {QStringLiteral("--decimal-separator"), QStringLiteral("."), file});
    if (!replay.waitForFinished(10000) || replay.exitCode() != expectedExit) {
        return "exit " + QByteArray::number(replay.exitCode()) + ": " +
               replay.readAllStandardError();
    }
    if (errors != nullptr) {
        *errors = replay.readAllStandardError();
    }
    return replay.readAllStandardOutput();
}

} // namespace

// The same bytes, as a raw capture and as a flight log in small batches between commands
// and link events, give the same texts; a torn log gives those of the lines before the
// tear, says so and ends with status 1.
void TReplayTest::flightLogGivesTheSameTextsAsACapture()
{
    const std::string bytes = capture();
    QTemporaryFile raw;
    QVERIFY(raw.open());
    raw.write(bytes.data(), static_cast<qint64>(bytes.size()));
    raw.close();

    const TReceiveTime start = TReceiveClock::now();
    TFlightLogHeader header;
    header.startedAt = start;
    std::string log = EncodeHeader(header);
    // Seven bytes at a time cuts across lines, so the reader has to join them over the commands
    // and link events in between. The last substr is simply shorter.
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
        AppendEvent(log, {start, TBytesReceived{bytes.substr(at, 7)}});
        AppendEvent(log, {start, TCommandWritten{"FIREascent\r", ""}});
        AppendEvent(log, {start, TLinkLost{"gone"}});
    }
    QTemporaryFile flight;
    QVERIFY(flight.open());
    flight.write(log.data(), static_cast<qint64>(log.size()));
    flight.close();

    const QByteArray fromCapture = replayOutput(raw.fileName(), 0);
    QCOMPARE(fromCapture.count('\n'), 25);
    // The outputs are compared whole, so the texts after each of the 25 lines must match, not just
    // the final ones.
    QCOMPARE(replayOutput(flight.fileName(), 0), fromCapture);

    // Torn ten bytes into a line halfway through.
    const std::size_t tear = log.find('\n', log.size() / 2) + 1 + 10;
    // Reopening keeps the same file and its content, which is then cut at the tear.
    QVERIFY(flight.open());
    flight.resize(static_cast<qint64>(tear));
    flight.close();
    QByteArray errors;
    const QByteArray torn = replayOutput(flight.fileName(), 1, &errors);
    QVERIFY2(errors.contains("the last line is torn"), errors.constData());
    QVERIFY(fromCapture.startsWith(torn));
    // The lower bound rules out an empty output, which would also pass as a prefix.
    QVERIFY(torn.count('\n') >= 5 && torn.count('\n') < 25);
}

// nolvar-replay --alarms lists what the alarms window lists for the same log, and --flight
// gives the flight values and the time to landing after every barometer line.
void TReplayTest::alarmsAndFlightValuesOfALog()
{
    // This is 10:00:00 UTC on 2026-12-15, so t seconds can be read straight off the clock times
    // expected below.
    const TReceiveTime start = TReceiveTime{} + std::chrono::seconds(1'797'328'800);
    std::vector<TFlightEvent> events;
    int barometerLines = 0;
    for (int t = 0; t < 1200; ++t) {
        // A climb at 5 m/s to 3100 m, then a fall at 8 m/s, a battery running down.
        const double altitude = t < 60    ? 100.0
                                : t < 660 ? 100.0 + 5.0 * (t - 60)
                                          : std::max(100.0, 3100.0 - 8.0 * (t - 660));
        // Turns a falling voltage into the raw ADC number. At t = 245 it is 7.4 - 245/600 = 6.99
        // V, sent as 3037; at t = 900 it is 5.90 V.
        const long battery = std::lround((7.4 - t / 600.0) * 4096.0 / 10.024) + 180;
        // BARO lines carry hundredths of a hPa, so the altitude is turned into pressure and scaled
        // by 100.
        const long hundredths = std::lround(StandardPressureHpa(altitude) * 100.0);
        events.push_back({start + std::chrono::seconds(t),
                          TBytesReceived{"BARO " + std::to_string(hundredths) + " 1500 " +
                                         std::to_string(hundredths) + "\r\nADC " +
                                         std::to_string(battery) + " 2000 3000\r\n"}});
        ++barometerLines;
        // The link is lost for 30 s and restored, which is why its row ends as cleared. Barometer
        // lines go on in the log meanwhile, so the count stays at one a second.
        if (t == 400) {
            events.push_back({start + std::chrono::seconds(t), TLinkLost{"/dev/ttyUSB0: gone"}});
        } else if (t == 430) {
            events.push_back({start + std::chrono::seconds(t), TLinkRestored{"/dev/ttyUSB0"}});
        } else if (t == 900) {
            events.push_back({start + std::chrono::seconds(t),
                              TAlarmNoted{"battery_low", "acknowledged", "battery low: 5.90 V"}});
        }
    }
    TFlightLogHeader header;
    header.startedAt = start;
    TTempDir dir;
    const std::string log = dir.file("flight.nolvarlog");
    writeFlightLog(log, header, events);

    TForm37 window(QStringLiteral("/nonexistent"));
    // The log spans almost twenty minutes; this speed lets the wait below be far shorter than
    // that.
    window.setReplaySpeed(0);
    QVERIFY(window.ReplayFlightLog(QString::fromStdString(log)));
    // The whole log played: the rows change state until its last event.
    const auto* player = window.findChild<TFlightReplay*>();
    QVERIFY(player != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!player->Playing(), kPatienceMs);
    QCOMPARE(window.AlarmsWindow().Rows().size(), 4);
    QProcess replay;
    replay.start(QStringLiteral(NOLVAR_REPLAY),
                 {QStringLiteral("--alarms"), QString::fromStdString(log)});
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 0);
    QStringList listed = QString::fromUtf8(replay.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The final newline leaves an empty string, which has to go before the lists are compared.
    QCOMPARE(listed.takeLast(), QString());
    QCOMPARE(listed, window.AlarmsWindow().Rows());
    QCOMPARE(listed.size(), 4);
    // Rows run from newest to oldest. The fall from 3100 m starts at t = 660 and reaches 100 m at
    // t = 660 + 3000/8 = 1035. For the two flight alarms just the leading digits of the altitude
    // are checked.
    QVERIFY2(listed[0].contains(QStringLiteral("  landed: at 10")) &&
                 listed[0].endsWith(QStringLiteral("\tactive")),
             qPrintable(listed[0]));
    QVERIFY2(listed[1].contains(QStringLiteral("  unexpected descent: at 2")) &&
                 listed[1].endsWith(QStringLiteral("\tcleared")),
             qPrintable(listed[1]));
    QCOMPARE(listed[2], QStringLiteral("10:06:40 UTC  link lost: /dev/ttyUSB0: gone\tcleared"));
    // The row keeps the time and voltage at which the alarm was raised, t = 245; the note at t =
    // 900 changes its state, not its 6.99 V.
    QCOMPARE(listed[3], QStringLiteral("10:04:05 UTC  battery low: 6.99 V\tacknowledged"));

    replay.start(QStringLiteral(NOLVAR_REPLAY),
                 {QStringLiteral("--flight"), QString::fromStdString(log)});
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 0);
    const QList<QByteArray> rows = replay.readAllStandardOutput().split('\n');
    // 1200 barometer lines give 1202 elements. The header is row 0, so second t stands in row t +
    // 1.
    QCOMPARE(rows.size(), barometerLines + 2); // the header and a final newline
    QCOMPARE(rows[0], QByteArray("time,altitude_m,max_altitude_m,vertical_rate_m_s,phase,"
                                 "time_to_landing_s,landing_time,ascent_timer_end,"
                                 "descent_timer_end"));
    // 1000 s in: at 380 m, falling at 8 m/s, 280 m above the launch: some 35 s to go.
    const QList<QByteArray> row = rows[1001].split(',');
    QCOMPARE(row[0], QByteArray("2026-12-15T10:16:40.000Z"));
    // The tolerance leaves room for the altitude being an estimate from rounded pressures, not the
    // exact 3100 - 8 * 340 = 380.
    QVERIFY2(std::abs(row[1].toDouble() - 380.0) < 20.0, row[1].constData());
    QCOMPARE(row[4], QByteArray("descent"));
    QVERIFY2(std::abs(row[5].toDouble() - 35.0) < 5.0, row[5].constData());
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TReplayTest)
#include "tst_replay.moc"
