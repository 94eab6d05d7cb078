// SPDX-License-Identifier: GPL-3.0-or-later
// A flight log opened beside a flight: a file that is no flight log changes nothing, a
// replay that plays included, and is refused at its first bytes.

#include "FlightLogTesting.h"
#include "log/FlightReplay.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

const TReceiveTime kStart = TReceiveTime{} + 1'797'329'702'000ms; // 2026-12-15T10:15:02Z

// A flight whose second line comes `later` after the first.
void writeFlight(const std::string& path, std::chrono::milliseconds later)
{
    TFlightLogHeader header;
    header.startedAt = kStart;
    header.port = "/dev/ttyUSB0";
    writeFlightLog(path, header,
                   {{kStart + 100ms, TBytesReceived{"ADC 1000 2000 3000\r\n"}},
                    {kStart + 100ms + later, TBytesReceived{"UCMAX 125\r\n"}}});
}

// Picks a file in the "open flight log" dialog, by its whole path.
void chooseFile(QWidget* dialog, const std::string& path)
{
    auto* files = qobject_cast<QFileDialog*>(dialog);
    QVERIFY(files != nullptr);
    files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QString::fromStdString(path));
    static_cast<QDialog*>(files)->accept();
}

// Bytes read by this process so far, from the kernel's count.
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

} // namespace

class TReplayBesideLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void fileThatIsNoLogKeepsTheReplay();
    void fileThatIsNoLogIsRefusedAtItsStart();
};

// A replay plays; the operator picks a file that is no flight log: it goes on as before.
void TReplayBesideLiveTest::fileThatIsNoLogKeepsTheReplay()
{
    TTempDir dir;
    const std::string log = dir.file("flight.nolvarlog");
    writeFlight(log, 1h);
    const std::string capture = dir.file("capture.bin");
    std::ofstream(capture, std::ios::binary) << "ADC 1000 2000 3000\r\nUCMAX 125\r\n";

    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    QVERIFY(form.ReplayFlightLog(QString::fromStdString(log)));
    auto* replay = form.findChild<TFlightReplay*>();
    QTRY_COMPARE(listEntries(form).size(), 1);
    const QString state = labelText(form, QStringLiteral("ReplayState"));

    QString failure;
    QVERIFY(!form.ReplayFlightLog(QString::fromStdString(capture), &failure));
    QCOMPARE(failure, QStringLiteral("replay failed: %1 is not a flight log").arg(capture.c_str()));
    QVERIFY(replay->Playing());
    QCOMPARE(labelText(form, QStringLiteral("ReplayState")), state);

    QString box;
    whenModal([&](QWidget* dialog) {
        whenModal([&](QWidget* error) {
            box = qobject_cast<QMessageBox*>(error)->text();
            error->close();
        });
        chooseFile(dialog, capture);
    });
    trigger(form, "openflightlog1");
    QCOMPARE(box, failure + QLatin1Char('.'));
    QVERIFY(replay->Playing());
    QCOMPARE(labelText(form, QStringLiteral("ReplayState")), state);
    QCOMPARE(listEntries(form).size(), 1);
}

// A large file that is no flight log is not read through before it is refused.
void TReplayBesideLiveTest::fileThatIsNoLogIsRefusedAtItsStart()
{
    TTempDir dir;
    const std::string capture = dir.file("capture.bin");
    std::ofstream(capture, std::ios::binary) << "ADC 1000 2000 3000\r\nUCMAX 125\r\n";
    constexpr long long kSize = 64LL << 20;
    std::filesystem::resize_file(capture, kSize); // a hole: no disk, and no line end in it

    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    const long long before = bytesRead();
    QString failure;
    QVERIFY(!form.ReplayFlightLog(QString::fromStdString(capture), &failure));
    const long long read = bytesRead() - before;
    QVERIFY2(read < (1LL << 20), qPrintable(QString::number(read)));
    QCOMPARE(failure, QStringLiteral("replay failed: %1 is not a flight log").arg(capture.c_str()));
}

QTEST_MAIN(TReplayBesideLiveTest)
#include "tst_replaybesidelive.moc"
