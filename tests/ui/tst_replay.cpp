// nolvar-replay shows, for a capture of the device line, the texts the window shows for
// the same bytes.

#include "WindowTesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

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
    void missingFileIsAnError();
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

void TReplayTest::missingFileIsAnError()
{
    QProcess replay;
    replay.start(QStringLiteral(NOLVAR_REPLAY), {QStringLiteral("/nonexistent/capture.bin")});
    QVERIFY(replay.waitForFinished(10000));
    QCOMPARE(replay.exitCode(), 2);
    QVERIFY(replay.readAllStandardError().contains("cannot read /nonexistent/capture.bin"));
    QVERIFY(replay.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(TReplayTest)
#include "tst_replay.moc"
