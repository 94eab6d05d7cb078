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
    void separatorFollowsTheLocale_data();
    void separatorFollowsTheLocale();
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

QTEST_MAIN(TReplayTest)
#include "tst_replay.moc"
