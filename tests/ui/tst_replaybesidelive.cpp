// SPDX-License-Identifier: GPL-3.0-or-later
// A flight log replayed beside a live flight: "open flight log..." asks before it ends the
// live session in every live state of the link, and "No" leaves the session running; a
// file that is no flight log changes nothing, a replay that plays included, and is refused
// at its first bytes.

#include "FlightLogTesting.h"
#include "log/FlightReplay.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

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

// Holds a device the way another program's port does, so that nobody else can open it.
class TDeviceHold
{
public:
    explicit TDeviceHold(const std::string& path)
        : FFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (FFd >= 0) {
            ::flock(FFd, LOCK_EX | LOCK_NB);
        }
    }
    ~TDeviceHold()
    {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TDeviceHold(const TDeviceHold&) = delete;
    TDeviceHold& operator=(const TDeviceHold&) = delete;

private:
    int FFd;
};

// A live session: the device under a link, as /dev/serial/by-id has it, recording.
struct TLiveSession
{
    TTempDir dir;
    TTempDir flights;
    const std::string path = dir.file("cutter");
    std::unique_ptr<TPtyPair> device = PlugIn(path);
    TForm37 form{QString::fromStdString(path)};

    TLiveSession()
    {
        form.setRecordFolder(QString::fromStdString(flights.path()));
        form.RecordWhenOpened();
        whenModal(acceptDialog);
        form.FormCreate();
        device->write("BARO 101325 2345 101300\r\n");
    }

    void unplug()
    {
        device->closeMaster();
        std::filesystem::remove(path);
    }
    void replug() { device = PlugIn(path); }

    std::string logPath() const
    {
        const QStringList logs =
            QDir(QString::fromStdString(flights.path())).entryList(QDir::Files);
        return logs.size() == 1 ? flights.file(logs.front().toStdString()) : std::string();
    }
};

const TComPort& port(TLiveSession& live)
{
    return comPort(live.form);
}

} // namespace

class TReplayBesideLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void openFlightLogAsksInEveryLiveState_data();
    void openFlightLogAsksInEveryLiveState();
    void fileThatIsNoLogKeepsTheReplay();
    void fileThatIsNoLogIsRefusedAtItsStart();
    void fileThatOnlyBeginsAsALogIsRefusedAtItsStart();
};

void TReplayBesideLiveTest::openFlightLogAsksInEveryLiveState_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("replay");

    for (const char* link : {"connected", "lost", "waiting for the device"}) {
        QTest::addRow("%s, No", link) << QString::fromLatin1(link) << false;
        QTest::addRow("%s, Yes", link) << QString::fromLatin1(link) << true;
    }
}

void TReplayBesideLiveTest::openFlightLogAsksInEveryLiveState()
{
    QFETCH(QString, link);
    QFETCH(bool, replay);

    TTempDir logs;
    const std::string log = logs.file("flight.nolvarlog");
    writeFlight(log, 1s);
    TLiveSession live;
    live.form.setReplaySpeed(1);
    QTRY_COMPARE(listEntries(live.form).size(), 1);
    QVERIFY(labelText(live.form, QStringLiteral("RecordState")).startsWith("recording: "));

    std::unique_ptr<TDeviceHold> hold;
    if (link != QLatin1String("connected")) {
        live.unplug();
        QTRY_VERIFY(linkState(live.form).startsWith(QLatin1String("link lost: ")));
    }
    if (link == QLatin1String("waiting for the device")) {
        // It is back, but another program holds it: the window keeps trying.
        live.replug();
        hold = std::make_unique<TDeviceHold>(live.device->slavePath());
    }

    QString question;
    whenModal([&](QWidget* dialog) {
        whenModal([&](QWidget* box) {
            auto* ask = qobject_cast<QMessageBox*>(box);
            QVERIFY(ask != nullptr);
            question = ask->text();
            ask->button(replay ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        chooseFile(dialog, log);
    });
    trigger(live.form, "openflightlog1");
    QVERIFY2(question.contains(QLatin1String("closes the link to the device")),
             qPrintable(question));
    QVERIFY2(question.contains(QLatin1String("Recording stops.")), qPrintable(question));

    if (link == QLatin1String("lost")) {
        live.replug();
    }
    hold.reset();
    if (!replay) {
        // Everything goes on: the link (reopened when it was lost) and the recording.
        QTRY_VERIFY_WITH_TIMEOUT(port(live).Connected(), 3000);
        live.device->write("UCMAX 125\r\n");
        QTRY_COMPARE(listEntries(live.form).value(0), QStringLiteral("-->  # UCMAX 125"));
        QVERIFY(labelText(live.form, QStringLiteral("RecordState")).startsWith("recording: "));
        QCOMPARE(labelText(live.form, QStringLiteral("ReplayState")), QString());
        trigger(live.form, "fireascentcutter1");
        QCOMPARE(live.device->readCount(11, 2s), std::string("FIREascent\r"));
        return;
    }

    // The replay's second line comes a second in: the port, had it been left watching for
    // its device, would have reopened it meanwhile.
    QTRY_COMPARE(listEntries(live.form).value(0), QStringLiteral("-->  # UCMAX 125"));
    QVERIFY(!port(live).Connected());
    QVERIFY2(linkState(live.form).startsWith(QLatin1String("link closed for the replay")),
             qPrintable(linkState(live.form)));
    QCOMPARE(labelText(live.form, QStringLiteral("RecordState")), QString());
    const TFlightLogContents recorded = readFlightLog(live.logPath());
    QVERIFY(!recorded.events.empty());
    const auto* stopped = std::get_if<TRecordingStopped>(&recorded.events.back().body);
    QVERIFY(stopped != nullptr);
    QCOMPARE(stopped->reason, std::string("replay"));
}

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

// A file that begins as a log begins and then holds no line end (a log's start with anything
// appended): refused once its first line has grown past what a header can be.
void TReplayBesideLiveTest::fileThatOnlyBeginsAsALogIsRefusedAtItsStart()
{
    TTempDir dir;
    const std::string path = dir.file("begins.nolvarlog");
    std::ofstream(path, std::ios::binary) << kFlightLogSignature;
    constexpr long long kSize = 64LL << 20;
    std::filesystem::resize_file(path, kSize);

    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    const long long before = bytesRead();
    QString failure;
    QVERIFY(!form.ReplayFlightLog(QString::fromStdString(path), &failure));
    const long long read = bytesRead() - before;
    QVERIFY2(read < (1LL << 20), qPrintable(QString::number(read)));
    QCOMPARE(failure, QStringLiteral("replay failed: %1 is not a flight log").arg(path.c_str()));
}

QTEST_MAIN(TReplayBesideLiveTest)
#include "tst_replaybesidelive.moc"
