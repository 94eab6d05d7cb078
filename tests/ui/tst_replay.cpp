// SPDX-License-Identifier: GPL-3.0-or-later
// nolvar-replay shows, for a capture of the device line, the texts the window shows for
// the same bytes.

#include "WindowTesting.h"
#include "log/FlightLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <clocale>
#include <locale.h>
#include <string>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// Every kind of line, timer lines for both timers, a line split by a lone CR, a Latin-1
// byte, JSON's special characters, and more than 20 lines so the list has dropped some.
std::string capture()
{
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
    for (int i = 0; i < 15; ++i) {
        bytes += "BARO " + std::to_string(90000 - i * 7) + " 1234 90000\r\n";
    }
    bytes += "unterminated rest";
    return bytes;
}

} // namespace

class TReplayTest : public QObject
{
    Q_OBJECT

private slots:
    void replayShowsWhatTheWindowShows();
    void separatorFollowsTheLocale_data();
    void separatorFollowsTheLocale();
    void missingFileIsAnError();
    void flightLogGivesTheSameTextsAsACapture();
};

void TReplayTest::replayShowsWhatTheWindowShows()
{
    const std::string bytes = capture();
    TConnectedWindow window;
    window.device.write(bytes);
    auto* list = window.form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
    QTRY_COMPARE(list->item(0) != nullptr ? list->item(0)->text() : QString(),
                 QStringLiteral("-->  # BARO 89902 1234 90000"));

    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();

    QProcess replay;
    replay.start(QStringLiteral(NOLVAR_REPLAY),
                 {QStringLiteral("--decimal-separator"), QStringLiteral("."), file.fileName()});
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 0);
    const QList<QByteArray> lines = replay.readAllStandardOutput().split('\n');
    // One object per received line, and a final newline.
    QCOMPARE(lines.size(), 25 + 1);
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
    QCOMPARE(replayed.size(), 20);
}

void TReplayTest::separatorFollowsTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pressure");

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
        freelocale(installed);
    } else {
        QSKIP(qPrintable(locale +
                         QStringLiteral(" is not generated (scripts/install-deps does it)")));
    }

    QProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LANG"));
    environment.remove(QStringLiteral("LC_NUMERIC"));
    environment.insert(QStringLiteral("LC_ALL"), locale);
    replay.setProcessEnvironment(environment);
    replay.start(QStringLiteral(NOLVAR_REPLAY), arguments);
    replay.write("BARO 101325 2345 101300\r\n");
    replay.closeWriteChannel();
    QVERIFY(replay.waitForFinished(10000));
    const QJsonObject texts = QJsonDocument::fromJson(replay.readAllStandardOutput()).object();
    QCOMPARE(texts.value(QLatin1String("lbBaroP")).toString(), pressure);
}

void TReplayTest::missingFileIsAnError()
{
    QProcess replay;
    replay.start(QStringLiteral(NOLVAR_REPLAY), {QStringLiteral("/nonexistent/capture.bin")});
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 2);
    QVERIFY(replay.readAllStandardError().contains("cannot read /nonexistent/capture.bin"));
    QVERIFY(replay.readAllStandardOutput().isEmpty());
}

namespace {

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
    QCOMPARE(replayOutput(flight.fileName(), 0), fromCapture);

    // Torn ten bytes into a line halfway through.
    const std::size_t tear = log.find('\n', log.size() / 2) + 1 + 10;
    QVERIFY(flight.open());
    flight.resize(static_cast<qint64>(tear));
    flight.close();
    QByteArray errors;
    const QByteArray torn = replayOutput(flight.fileName(), 1, &errors);
    QVERIFY2(errors.contains("the last line is torn"), errors.constData());
    QVERIFY(fromCapture.startsWith(torn));
    QVERIFY(torn.count('\n') >= 5 && torn.count('\n') < 25);
}

QTEST_MAIN(TReplayTest)
#include "tst_replay.moc"
