// SPDX-License-Identifier: GPL-3.0-or-later
// Recording a flight through a real pseudo-terminal session: what the log holds, that it
// replays to the texts the window showed, what nolvar-replay --csv makes of it, and a
// recording that cannot be written, which must stop nothing else.

#include "FlightLogTesting.h"
#include "log/FlightRecorder.h"
#include "log/FlightReplay.h"

#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

// A main window on a link to a pseudo-terminal that can be unplugged and plugged in again,
// recording into its own folder.
struct TRecordingWindow
{
    // Members are built in the order written and destroyed in reverse. The path needs this folder,
    // the device needs the path and the form needs both, so the form also goes first, while its
    // device and folders still exist.
    TTempDir dir;
    TTempDir flights;
    const std::string path = dir.file("cutter");
    std::unique_ptr<TPtyPair> device = PlugIn(path);
    TForm37 form{QString::fromStdString(path)};

    TRecordingWindow()
    {
        // Set before the port is opened, so that no recording of this window can end up in the
        // user's own data folder.
        form.setRecordFolder(QString::fromStdString(flights.path()));
        // Must come before FormCreate(), which opens the setup dialog and waits for it; with
        // nobody to accept the dialog the constructor would hang.
        whenModal<TComSetupFrm>(acceptDialog);
        form.FormCreate();
    }

    TFlightRecorder& recorder() { return *form.findChild<TFlightRecorder*>(); }
    QString recordState() { return labelText(form, QStringLiteral("RecordState")); }

    // Writes bytes as the device, and waits until the window has taken them.
    void send(const std::string& bytes, const QString& listTop)
    {
        device->write(bytes);
        // The newest line stands at index 0. The text waited for must differ from the one already
        // on top, or the wait ends before the new bytes have arrived. A failed wait returns from
        // this helper only, not from the test.
        QTRY_COMPARE(listEntries(form).value(0), listTop);
    }
};

// The cells of an RFC 4180 table.
std::vector<std::vector<std::string>> csvRows(const std::string& text)
{
    // Starts with one empty row to fill. Each CR LF opens the next one, so "a,b" with its line end
    // gives a row of two cells and an empty row, which is dropped at the end.
    std::vector<std::vector<std::string>> rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char character = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one, and the second is skipped. Commas and
            // line ends in a quoted cell reach the last branch and stay text.
            if (character == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (character == '"') {
                quoted = false;
            } else {
                cell += character;
            }
        } else if (character == '"') {
            quoted = true;
        } else if (character == ',') {
            rows.back().push_back(std::move(cell));
            // A string that has been moved from holds an unspecified value, so it is cleared
            // before the next cell is gathered.
            cell.clear();
        } else if (character == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR followed by LF ends a row. A CR on its own falls through and is kept as part
            // of the cell.
            rows.back().push_back(std::move(cell));
            cell.clear();
            rows.emplace_back();
            ++i;
        } else {
            cell += character;
        }
    }
    // Relies on the text ending in CR LF: a last row without it would be dropped here, and an
    // empty text leaves no rows at all.
    rows.pop_back(); // after the last CR LF
    return rows;
}

double number(const std::string& cell)
{
    // from_chars leaves the value alone when it finds no number, so an empty cell gives NaN and
    // cannot pass for 0. It also expects a decimal point whatever the locale.
    double value = std::nan("");
    std::from_chars(cell.data(), cell.data() + cell.size(), value);
    return value;
}

} // namespace

class TFlightRecorderTest : public QObject
{
    Q_OBJECT

private slots:
    void sessionIsRecordedAndReplaysToTheSameTexts();
    void recordingStartsWhenThePortOpens();
    void failedRecordingStopsNothingElse_data();
    void failedRecordingStopsNothingElse();
    void defaultFolder_data();
    void defaultFolder();
};

void TFlightRecorderTest::sessionIsRecordedAndReplaysToTheSameTexts()
{
    TRecordingWindow window;
    // Keyed by the text of the line, so a repeated line would replace the earlier record. The
    // lines sent in this session are therefore all different.
    std::map<std::string, TReceivedLinePtr> live; // the pipeline's records, by line
    window.form.Pipeline().SubscribeLines(
        [&live](const TReceivedLinePtr& line) { live[line->bytes] = line; });

    // A line begun before the recording: the log keeps its start.
    window.device->write("ADC 10");
    // The start of the line must be in the pipeline before recording begins. If it came later it
    // would be logged as received bytes, not as the header's pending text.
    QTRY_COMPARE(std::string(window.form.Pipeline().Pending()), std::string("ADC 10"));
    trigger(window.form, "startrecording1");
    const QString file = QFileInfo(window.recorder().FilePath()).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d{6}Z\\.nolvarlog$"))
                 .match(file)
                 .hasMatch(),
             qPrintable(file));
    QCOMPARE(window.recordState(), QStringLiteral("recording: ") + file);

    // Collects what arrives while recording. "ADC 10" is left out on purpose, since it came before
    // and belongs to the header.
    std::string sent;
    const auto send = [&](const std::string& bytes, const char* listTop) {
        sent += bytes;
        window.send(bytes, QString::fromLatin1(listTop));
    };
    // Completes the pending "ADC 10", so the line reads ADC 1000 2000 3000 although only its tail
    // was received during the recording.
    send("00 2000 3000\r\n", "-->  # ADC 1000 2000 3000");
    send("BARO 101325 -2345 101300\r\n", "-->  # BARO 101325 -2345 101300");
    // A byte outside ASCII and a CR without LF: neither may end the line or be changed on its way
    // through the log.
    send("T\xb0 lone\rCR\r\n", "-->  # T\xb0 lone\rCR");
    send("AscTimer 1 1 1 90050 180 125\r\nDescTimer 1 1 0 85000 240 0\r\n",
         "-->  # DescTimer 1 1 0 85000 240 0");
    // The 1500 characters must be logged as one line, and the short line after it shows that
    // reception goes on. Only the last line can be waited for, as both arrive together.
    send(std::string(1500, 'x') + "\r\nUCMAX 125\r\n", "-->  # UCMAX 125");

    // A command that goes out, and one that fails because the device has stopped reading.
    trigger(window.form, "fireascentcutter1");
    // Reads all 11 bytes, the CR included, so the command has left the line before its output is
    // filled up below.
    QCOMPARE(window.device->readCount(11, 2s), std::string("FIREascent\r"));
    QVERIFY(window.device->fillSlaveOutput() > 0);
    QString boxText;
    // Prepared before the command is fired, because the message box blocks the trigger call until
    // someone accepts it.
    whenModal<QMessageBox>([&boxText](QMessageBox* box) {
        boxText = box->text();
        box->accept();
    });
    trigger(window.form, "firedescentcutter1");
    QCOMPARE(boxText, QStringLiteral("WriteFile function failed (Error: 110)"));
    window.device->readFor(300ms); // the device reads again

    // The adapter is pulled in the middle of a line and plugged in again: the reopened port
    // starts afresh.
    window.device->write("ADC 5");
    sent += "ADC 5";
    // The bytes have to be taken in before the device goes away, otherwise they might be lost with
    // it and be missing from the log.
    QTRY_COMPARE(std::string(window.form.Pipeline().Pending()), std::string("ADC 5"));
    // The device goes first and its link after it, which leaves the path free for PlugIn() to use
    // again.
    window.device->closeMaster();
    std::filesystem::remove(window.path);
    QTRY_VERIFY(linkState(window.form).startsWith(QLatin1String("link lost")));
    window.device = PlugIn(window.path);
    QTRY_VERIFY(linkState(window.form).startsWith(QLatin1String("link restored")));
    send("BARO 90000 1234 90000\r\n", "-->  # BARO 90000 1234 90000");

    trigger(window.form, "stoprecording1");
    QCOMPARE(window.recordState(), QString());
    const std::string logPath =
        QFile::encodeName(QDir(QString::fromStdString(window.flights.path())).filePath(file))
            .toStdString();
    // The window drops its recording text before the file has to be complete, so the test waits
    // for the closing entry before it reads the log.
    QTRY_VERIFY(readFileBytes(logPath).find("\"recording_stopped\"") != std::string::npos);

    // Every received byte and every command, in order.
    const TFlightLogContents log = readFlightLog(logPath);
    QCOMPARE(log.problems, std::vector<std::string>());
    QCOMPARE(log.headers.size(), std::size_t{1});
    QCOMPARE(log.headers[0].pending, std::string("ADC 10"));
    QCOMPARE(log.headers[0].port, window.path);
    QCOMPARE(log.headers[0].baudRate, 9600);
    // Holds the unfinished "ADC 5" as well: the log keeps every byte, also those that never became
    // a line.
    QCOMPARE(log.received(), sent);
    const auto commands = log.all<TCommandWritten>();
    QCOMPARE(commands.size(), std::size_t{2});
    QCOMPARE(commands[0].bytes, std::string("FIREascent\r"));
    QCOMPARE(commands[0].error, std::string());
    QCOMPARE(commands[1].bytes, std::string("FIREdescent\r"));
    // The failed command is logged with its bytes and with the same text that the message box
    // showed.
    QCOMPARE(commands[1].error, std::string("WriteFile function failed (Error: 110)"));
    QCOMPARE(log.all<TLinkLost>().size(), std::size_t{1});
    QCOMPARE(log.all<TLinkRestored>().at(0).port, window.path);
    QCOMPARE(std::get<TRecordingStopped>(log.events.back().body).reason, std::string("operator"));
    std::vector<std::string> kinds;
    std::uint64_t lineNumber = 0;
    for (const TFlightEvent& event : log.events) {
        if (std::holds_alternative<TLinkLost>(event.body)) {
            kinds.push_back("lost");
        } else if (std::holds_alternative<TLinkRestored>(event.body)) {
            kinds.push_back("restored");
        } else if (const auto* line = std::get_if<TLineReceived>(&event.body)) {
            kinds.push_back(line->line.substr(0, 4));
            QCOMPARE(line->number, ++lineNumber); // within the recording
            // The lookup throws if the log holds a line that the pipeline never delivered byte for
            // byte.
            const TDecodedValues& values = live.at(line->line)->values;
            // The log gives a value only on lines of its own kind: a line that is not a barometer
            // line must hold 0.0 here, whatever the pipeline's record carries.
            QCOMPARE(line->values.pressureHpa,
                     line->kind == TLineKind::Barometer ? values.pressureHpa : 0.0);
            QCOMPARE(line->values.batteryVolts,
                     line->kind == TLineKind::Supply ? values.batteryVolts : 0.0);
        }
    }
    // The first four bytes of each line, in log order. "lost" follows "UCMA" directly, because the
    // "ADC 5" cut off by the unplugging gives no line event.
    QCOMPARE(kinds, (std::vector<std::string>{"ADC ", "BARO", "T\xb0 l", "AscT", "Desc", "xxxx",
                                              "UCMA", "lost", "restored", "BARO"}));

    // Played back at full speed, the flight shows what the window showed.
    TForm37 replayed(QStringLiteral("/dev/nolvar-no-such-device"));
    // Set before the replay starts. The port of this window does not exist, so what it shows can
    // only come from the log.
    replayed.setReplaySpeed(0);
    QVERIFY(replayed.ReplayFlightLog(QString::fromStdString(logPath)));
    auto* replay = replayed.findChild<TFlightReplay*>();
    QTRY_VERIFY(!replay->Playing());
    QTRY_COMPARE(shownTexts(replayed), shownTexts(window.form)); // at the next frame
    QVERIFY(labelText(replayed, QStringLiteral("ReplayState")).startsWith("replay ended: "));
    QCOMPARE(replay->Detail(), QStringLiteral("flight log ") + file);

    // nolvar-replay prints the same texts, and its CSV the values.
    QProcess tool;
    tool.start(QStringLiteral(NOLVAR_REPLAY),
               {QStringLiteral("--decimal-separator"), QStringLiteral("."),
                QString::fromStdString(logPath)});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    const QList<QByteArray> jsonLines = tool.readAllStandardOutput().trimmed().split('\n');
    // The ten events listed above less the two for the link.
    QCOMPARE(jsonLines.size(), 8); // one per line; the first begun before the recording
    QVERIFY(jsonLines.back().contains(R"("ListBox1":["-->  # BARO 90000 1234 90000")"));

    tool.start(QStringLiteral(NOLVAR_REPLAY),
               {QStringLiteral("--csv"), QString::fromStdString(logPath)});
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 0);
    const auto rows = csvRows(tool.readAllStandardOutput().toStdString());
    const std::vector<std::string>& columns = rows.at(0);
    // An unknown name gives the number of columns, which is one past the end of a row, so the
    // names used below must match the header exactly.
    const auto column = [&columns](const char* name) {
        return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                        columns.begin());
    };
    // The table must carry the numbers counted within the recording, so the expected ones are
    // taken from the log and not from the live records.
    std::map<std::string, std::uint64_t> loggedNumbers;
    for (const TLineReceived& line : log.all<TLineReceived>()) {
        loggedNumbers[line.line] = line.number;
    }
    std::vector<std::string> decodedLines;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string>& row = rows[i];
        QCOMPARE(row.size(), columns.size());
        // The other cells are compared with what the live pipeline decoded, not with the log, so
        // an error made in writing the log would show here too.
        const TReceivedLine& record = *live.at(row[column("line")]);
        decodedLines.push_back(row[column("line")]);
        QCOMPARE(row[column("number")], std::to_string(loggedNumbers.at(row[column("line")])));
        QCOMPARE(row[column("time_utc")], IsoTime(record.receivedAt));
        QCOMPARE(number(row[column("battery_V")]), record.values.batteryVolts);
        QCOMPARE(number(row[column("charge_percent")]), record.values.chargePercent);
        QCOMPARE(number(row[column("pressure_hPa")]), record.values.pressureHpa);
        QCOMPARE(number(row[column("temperature_C")]), record.values.temperatureCelsius);
        QCOMPARE(number(row[column("ascent_countdown_s")]),
                 double(record.values.ascentTimer.countdown));
        // The record's pressure is a hundred times the hPa figure: 85000 has to appear as 850.
        QCOMPARE(number(row[column("descent_pressure_hPa")]),
                 record.values.descentTimer.pressure / 100.0);
    }
    // Six rows for eight lines: the one with the lone CR and the one of 1500 characters carry no
    // decoded values and are left out.
    QCOMPARE(decodedLines,
             (std::vector<std::string>{
                 "ADC 1000 2000 3000", "BARO 101325 -2345 101300", "AscTimer 1 1 1 90050 180 125",
                 "DescTimer 1 1 0 85000 240 0", "UCMAX 125", "BARO 90000 1234 90000"}));
}

void TFlightRecorderTest::recordingStartsWhenThePortOpens()
{
    TTempDir dir;
    TTempDir flights;
    const std::string path = dir.file("cutter");
    const auto device = PlugIn(path);
    TForm37 form(QString::fromStdString(path));
    form.setRecordFolder(QString::fromStdString(flights.path()));
    // Asked for before FormCreate(), while there is no open port yet. The request has to be
    // remembered until then.
    form.RecordWhenOpened();
    QCOMPARE(labelText(form, QStringLiteral("RecordState")),
             QStringLiteral("recording starts when the port opens"));
    whenModal<TComSetupFrm>(acceptDialog);
    form.FormCreate();
    auto& recorder = *form.findChild<TFlightRecorder*>();
    QVERIFY(recorder.Recording());
    QCOMPARE(QFileInfo(recorder.FilePath()).dir().path(), QString::fromStdString(flights.path()));
    device->write("UCMAX 125\r\n");
    // Makes sure this line goes into the first file. Otherwise the number 1 expected in the second
    // file would prove nothing.
    QTRY_COMPARE(listEntries(form).value(0), QStringLiteral("-->  # UCMAX 125"));
    const QString first = recorder.FilePath();
    trigger(form, "startrecording1"); // already recording: the same file goes on
    QCOMPARE(recorder.FilePath(), first);
    recorder.Stop();

    // A second recording in the same session: a file of its own, its lines numbered afresh.
    trigger(form, "startrecording1");
    const QString second = recorder.FilePath();
    // File names carry the time only to the second, so two recordings begun within the same second
    // still have to get different names.
    QVERIFY(second != first);
    QCOMPARE(QFileInfo(second).dir().path(), QString::fromStdString(flights.path()));
    device->write("BARO 101325 2345 101300\r\n");
    QTRY_COMPARE(listEntries(form).value(0), QStringLiteral("-->  # BARO 101325 2345 101300"));
    recorder.Stop();
    const std::string path2 = QFile::encodeName(second).toStdString();
    QTRY_VERIFY(readFileBytes(path2).find("\"recording_stopped\"") != std::string::npos);
    const auto lines = readFlightLog(path2).all<TLineReceived>();
    QCOMPARE(lines.size(), std::size_t{1});
    // It is the second line of the session, so a count that ran on from the first recording would
    // give 2.
    QCOMPARE(lines[0].number, std::uint64_t{1});
}

void TFlightRecorderTest::failedRecordingStopsNothingElse_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder without write permission") << false << "Permission denied";
    QTest::newRow("full disk") << true << "/dev/full: cannot write: No space left on device";
}

void TFlightRecorderTest::failedRecordingStopsNothingElse()
{
    QFETCH(bool, fullDisk);
    QFETCH(QString, reason);

    TRecordingWindow window;
    // Created before the recording is tried, so that it catches the failure itself and any repeat
    // of it during the traffic that follows.
    QSignalSpy told(&window.recorder(), &TFlightRecorder::stateChanged);
    TTempDir locked;
    if (fullDisk) {
        // /dev/full can be opened but refuses each write for lack of space. Starting therefore
        // succeeds, and the failure comes only with the first write.
        QVERIFY(window.recorder().StartFile(QStringLiteral("/dev/full")));
    } else {
        // Mode 0555 lets the folder be read and entered but not written, so the "flights" folder
        // cannot be made in it.
        QCOMPARE(::chmod(locked.path().c_str(), 0555), 0);
        window.form.setRecordFolder(QString::fromStdString(locked.file("flights")));
        // Root may write anywhere: try as nobody, whom the system holds to the permissions.
        const bool root = ::geteuid() == 0;
        QVERIFY(!root || ::seteuid(65534) == 0);
        trigger(window.form, "startrecording1");
        // Only the effective user was changed, so a root process may take its rights back. This
        // comes directly after the attempt, so that the rest of the test runs with the usual
        // rights.
        QVERIFY(!root || ::seteuid(0) == 0);
    }
    QTRY_VERIFY(!window.recorder().Recording());
    QVERIFY2(window.recordState().contains(reason), qPrintable(window.recordState()));
    // A running recording shows "recording: " with a colon, so the space required here tells the
    // failure text from that.
    QVERIFY(window.recordState().startsWith(QLatin1String("recording ")));

    // Telemetry and commands go on, and the operator was told once.
    window.send("ADC 1000 2000 3000\r\n", QStringLiteral("-->  # ADC 1000 2000 3000"));
    trigger(window.form, "fireascentcutter1");
    QCOMPARE(window.device->readCount(11, 2s), std::string("FIREascent\r"));
    window.send("UCMAX 125\r\n", QStringLiteral("-->  # UCMAX 125"));
    int failures = 0;
    for (const QList<QVariant>& change : told) {
        failures += change.at(0).toString().contains(reason) ? 1 : 0;
    }
    // Counted after more lines and a command have gone through, so a report repeated for each of
    // them would raise the number above one.
    QCOMPARE(failures, 1);
    QVERIFY(window.recordState().contains(reason));
}

void TFlightRecorderTest::defaultFolder_data()
{
    QTest::addColumn<QByteArray>("dataHome");
    QTest::addColumn<QString>("folder");
    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/srv/data") << "/srv/data/nolvar/flights";
    QTest::newRow("unset") << QByteArray() << home + "/.local/share/nolvar/flights";
    QTest::newRow("relative, so ignored")
        << QByteArray("data") << home + "/.local/share/nolvar/flights";
}

void TFlightRecorderTest::defaultFolder()
{
    QFETCH(QByteArray, dataHome);
    QFETCH(QString, folder);
    // A null result means unset, while an empty one means set to nothing. The restoring code below
    // uses this difference to put back exactly what was there.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    if (dataHome.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", dataHome);
    }
    const QString found = TFlightRecorder::DefaultFolder();
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the changed variable to the rows that follow.
    if (saved.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", saved);
    }
    QCOMPARE(found, folder);
}

QTEST_MAIN(TFlightRecorderTest)
#include "tst_flightrecorder.moc"
