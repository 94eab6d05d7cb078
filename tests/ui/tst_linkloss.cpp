// SPDX-License-Identifier: GPL-3.0-or-later
// The main window when the device goes away and comes back: the port is opened on a link
// (as /dev/serial/by-id holds), the device is a pseudo-terminal that can vanish and return
// as a new pseudo-terminal under the same link.

#include "ProcessStats.h"
#include "WindowTesting.h"
#include "widgets/ErrorBox.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

const char* const kCommandActions[] = {
    "savetimersetup1",   "starttimer1",        "resettimer1",
    "loadBatterieon1",   "loadBatteryoff1",    "discharge1",
    "fireascentcutter1", "firedescentcutter1", "setpreasurelevel1",
};

// A main window started on a link to a pseudo-terminal; `setup` answers the setup dialog.
struct TLinkedWindow
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    std::unique_ptr<TPtyPair> device = PlugIn(path);
    TForm37 form{QString::fromStdString(path)};

    explicit TLinkedWindow(std::function<void(QWidget*)> setup = acceptDialog)
    {
        whenModal<TComSetupFrm>(std::move(setup));
        form.FormCreate();
    }

    // The adapter is pulled: the device node goes, and the system removes its link (else
    // a pseudo-terminal of another program could take the old number meanwhile).
    void unplug()
    {
        device->closeMaster();
        std::filesystem::remove(path);
    }
    // It is plugged in again and shows up as a new device under the same link.
    void replug() { device = PlugIn(path); }
};

QString listTop(const QWidget& form)
{
    const QStringList entries = listEntries(form);
    return entries.isEmpty() ? QString() : entries.first();
}

// Every label of the window (value labels and status panels, not the link state) and every
// list entry, to see that nothing changes.
QMap<QString, QString> shownTexts(const QWidget& form)
{
    QMap<QString, QString> texts;
    // LinkState tells of the loss, AlarmState raises its alarm and LineAge counts the
    // silence; the plots and alarms windows are windows of their own.
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        if (label->objectName() != QLatin1String("LinkState") &&
            label->objectName() != QLatin1String("AlarmState") &&
            label->objectName() != QLatin1String("LineAge") && label->window() == &form) {
            texts.insert(label->objectName(), label->text());
        }
    }
    texts.insert(QStringLiteral("ListBox1"), listEntries(form).join(QLatin1Char('\n')));
    return texts;
}

// Records (and closes) every modal window that opens while it lives, so that a handler that
// wrongly opens a box cannot block the test.
class TBoxWatch
{
public:
    TBoxWatch()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                const auto* box = qobject_cast<QMessageBox*>(modal);
                FSeen << modal->objectName() + QStringLiteral(": ") +
                             (box != nullptr ? box->text() : modal->windowTitle());
                modal->close();
            }
        });
        FTimer.start();
    }
    const QStringList& seen() const noexcept { return FSeen; }

private:
    QTimer FTimer;
    QStringList FSeen;
};

// Whether thread `tid` of this process waits in poll(), as the port's write does while the
// device takes nothing.
bool WaitingInPoll(pid_t tid)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    syscall >> number;
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

bool anyBoxVisible()
{
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<const QDialog*>(widget) != nullptr) {
            return true;
        }
    }
    return QApplication::activeModalWidget() != nullptr;
}

} // namespace

class TLinkLossTest : public QObject
{
    Q_OBJECT

private slots:
    void lostDeviceIsShownAndNothingElseChanges();
    void commandsWhileLostSendAndShowNothing();
    void returningDeviceIsReopenedWithTheSameSettings();
    void failedOpenAtStartIsNotRetried();
    void stalledDeviceFailsTheCommandOnceAndDropsIt();
    void deviceVanishesWhileACommandWaits();
};

void TLinkLossTest::lostDeviceIsShownAndNothingElseChanges()
{
    TLinkedWindow window;
    QVERIFY(comPort(window.form).Connected());
    window.device->write("ADC 1000 2000 3000\r\nUCMAX 125\r\nAscTimer 1 1 1 90000 180 125\r\n"
                         "DescTimer 1 0 0 0 240 0\r\nBARO 101325 2345 101300\r\n");
    QTRY_COMPARE(listEntries(window.form).size(), 5);
    const QMap<QString, QString> before = shownTexts(window.form);
    QCOMPARE(before.value(QStringLiteral("StatusPanel0")),
             QStringLiteral("AscTimer   EN(1) check-P(1  P: 900 hPa) "));

    window.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!comPort(window.form).Connected(), kPatienceMs);
    QTRY_VERIFY(linkState(window.form).startsWith(QStringLiteral("link lost: ")));
    const QString state = linkState(window.form);
    QVERIFY2(state.startsWith(QStringLiteral("link lost: %1: ").arg(window.path.c_str())),
             qPrintable(state));
    QVERIFY(!anyBoxVisible());

    // The device stays away: the window idles, with the last values still shown.
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(1500);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    const auto wallMs = static_cast<double>(wall.elapsed());
    qInfo("CPU while the device is gone: %.1f ms in %.0f ms (%.1f %%)", cpuMs, wallMs,
          100.0 * cpuMs / wallMs);
    QVERIFY2(cpuMs < wallMs * 0.15, qPrintable(QString::number(cpuMs)));

    QVERIFY(!comPort(window.form).Connected());
    QCOMPARE(linkState(window.form), state);
    QVERIFY(!anyBoxVisible());
    QCOMPARE(shownTexts(window.form), before);
    QCOMPARE(labelText(window.form, QStringLiteral("AlarmState")),
             QStringLiteral("alarm: link lost"));
}

void TLinkLossTest::commandsWhileLostSendAndShowNothing()
{
    TLinkedWindow window;
    window.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!comPort(window.form).Connected(), kPatienceMs);

    {
        TBoxWatch boxes;
        for (const char* action : kCommandActions) {
            trigger(window.form, action);
        }
        QTest::qWait(50);
        QCOMPARE(boxes.seen(), QStringList());
    }

    // Nothing was kept back to go out once the device is there again.
    window.replug();
    QTRY_VERIFY_WITH_TIMEOUT(comPort(window.form).Connected(), kPatienceMs);
    QCOMPARE(window.device->readFor(200ms), std::string());
}

void TLinkLossTest::returningDeviceIsReopenedWithTheSameSettings()
{
    // Two stop bits, so that more than the forced baud rate has to survive the reopening.
    TLinkedWindow window([](QWidget* dialog) {
        auto* stopBits = dialog->findChild<QComboBox*>(QStringLiteral("cbStopBits"));
        stopBits->setCurrentIndex(stopBits->findText(QStringLiteral("2")));
        acceptDialog(dialog);
    });
    QVERIFY(comPort(window.form).Connected());

    // The second line is cut off by the loss.
    TBytesRead bytesRead(comPort(window.form));
    const std::string sent = "ADC 1 2 3\r\nADC 1000 20";
    window.device->write(sent);
    QVERIFY(bytesRead.waitFor(sent.size())); // the cut-off part has been read as well
    QTRY_COMPARE(listTop(window.form), QStringLiteral("-->  # ADC 1 2 3"));
    window.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!comPort(window.form).Connected(), kPatienceMs);
    // The program looks for the device at least once while it is away.
    auto* reopen = comPort(window.form).findChild<QTimer*>();
    QVERIFY(reopen != nullptr && reopen->isActive());
    QSignalSpy looked(reopen, &QTimer::timeout);
    QVERIFY(looked.wait(kPatienceMs));
    QVERIFY(!comPort(window.form).Connected());

    window.replug();
    QTRY_VERIFY_WITH_TIMEOUT(comPort(window.form).Connected(), kPatienceMs);
    const QRegularExpression restored(
        QStringLiteral("^link restored: %1 \\(\\d\\d:\\d\\d:\\d\\d\\)$")
            .arg(QRegularExpression::escape(QString::fromStdString(window.path))));
    QVERIFY2(restored.match(linkState(window.form)).hasMatch(), qPrintable(linkState(window.form)));
    QVERIFY(!anyBoxVisible());

    termios settings{};
    QCOMPARE(tcgetattr(window.device->masterFd(), &settings), 0);
    QCOMPARE(cfgetospeed(&settings), speed_t(B9600));
    QCOMPARE(cfgetispeed(&settings), speed_t(B9600));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(settings.c_cflag & PARENB, tcflag_t(0));
    QVERIFY((settings.c_cflag & CSTOPB) != 0);
    QCOMPARE(settings.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(settings.c_iflag & (IXON | IXOFF), tcflag_t(0));

    // Lines flow again, and the first one is not glued to the piece from before the loss.
    window.device->write("UCMAX 125\r\n");
    QTRY_COMPARE(listTop(window.form), QStringLiteral("-->  # UCMAX 125"));
    QCOMPARE(listEntries(window.form),
             (QStringList{QStringLiteral("-->  # UCMAX 125"), QStringLiteral("-->  # ADC 1 2 3")}));
    QCOMPARE(window.form.findChild<QLabel*>(QStringLiteral("lbCapacity"))->text(),
             QStringLiteral("capacity voltage      :   0.000 V (UC max : 12.50 V)"));

    // Commands reach the new device.
    trigger(window.form, "fireascentcutter1");
    QCOMPARE(window.device->readFor(100ms), "FIREascent\r");

    // And it can go and come back once more.
    window.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!comPort(window.form).Connected(), kPatienceMs);
    QTRY_VERIFY(linkState(window.form).startsWith(QStringLiteral("link lost: ")));
    window.replug();
    QTRY_VERIFY_WITH_TIMEOUT(comPort(window.form).Connected(), kPatienceMs);
    window.device->write("BARO 101325 2345 101300\r\n");
    QTRY_COMPARE(listTop(window.form), QStringLiteral("-->  # BARO 101325 2345 101300"));
}

void TLinkLossTest::failedOpenAtStartIsNotRetried()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    TForm37 form(QString::fromStdString(path));
    QString error;
    // "Cancel" keeps the port name, so the very path that fails now appears later.
    whenModal<TComSetupFrm>([&](TComSetupFrm* setup) {
        setup->reject();
        whenModal<QMessageBox>([&](QMessageBox* box) {
            error = box->text();
            box->accept();
        });
    });
    Guarded([&] { form.FormCreate(); });
    QCOMPARE(error, QStringLiteral("Unable to open com port (Error: 2)"));
    QCOMPARE(comPort(form).settings().Port, QString::fromStdString(path));
    QVERIFY(!comPort(form).Connected());

    // Nothing watches for the device: a port that never opened has no reopening timer
    // running, and the device that appears now stays unopened.
    const auto* reopen = comPort(form).findChild<QTimer*>();
    QVERIFY(reopen != nullptr);
    QVERIFY(!reopen->isActive());
    const auto device = PlugIn(path);
    QTest::qWait(1600);
    QVERIFY(!comPort(form).Connected());
    QCOMPARE(linkState(form), QStringLiteral("no link: %1: %2").arg(path.c_str(), error));
    trigger(form, "fireascentcutter1");
    device->write("UCMAX 125\r\n");
    QCOMPARE(device->readFor(100ms), std::string());
    QTest::qWait(50);
    QCOMPARE(listEntries(form), QStringList());
}

void TLinkLossTest::stalledDeviceFailsTheCommandOnceAndDropsIt()
{
    TLinkedWindow window;
    // The device stops reading: its queue fills up and no command can go out.
    QVERIFY(window.device->fillSlaveOutput() > 0);
    window.device->write("ADC 1 2 3\r\n"); // arrives while the command waits

    QString boxName;
    QString boxText;
    qint64 boxAfterMs = 0;
    QStringList listWhileBoxOpen;
    QElapsedTimer elapsed;
    whenModal<QMessageBox>([&](QWidget* modal) {
        boxAfterMs = elapsed.elapsed();
        boxName = modal->objectName();
        if (const auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxText = box->text();
        }
        // Lines keep being handled while the operator looks at the box.
        window.device->write("BARO 101325 2345 101300\r\n");
        QVERIFY(QTest::qWaitFor(
            [&] { return listTop(window.form) == QLatin1String("-->  # BARO 101325 2345 101300"); },
            kPatienceMs));
        listWhileBoxOpen = listEntries(window.form);
        qobject_cast<QDialog*>(modal)->accept();
    });
    elapsed.start();
    trigger(window.form, "fireascentcutter1");

    // "FIREascent\r": 11 bytes at 100 ms each, plus 1000 ms.
    QCOMPARE(boxName, QStringLiteral("ErrorBox"));
    QCOMPARE(boxText, QStringLiteral("WriteFile function failed (Error: 110)"));
    // A busy machine can only make the wait longer.
    QVERIFY2(boxAfterMs >= 2100 - 10, qPrintable(QString::number(boxAfterMs)));
    qInfo("the box came after %lld ms", boxAfterMs);
    QCOMPARE(listWhileBoxOpen, (QStringList{QStringLiteral("-->  # BARO 101325 2345 101300"),
                                            QStringLiteral("-->  # ADC 1 2 3")}));
    QVERIFY(comPort(window.form).Connected());
    QVERIFY(!anyBoxVisible());

    // The device reads again: what is left of its own filler comes out, then the next
    // command right after it. Bytes keep their order, so the failed command, had any of it
    // stayed queued, would come between the two.
    const std::string filler = window.device->readQueued();
    QVERIFY2(filler.find_first_not_of('x') == std::string::npos, filler.c_str());

    // The program goes on: lines are shown, commands go out.
    window.device->write("UCMAX 125\r\n");
    QTRY_COMPARE(listTop(window.form), QStringLiteral("-->  # UCMAX 125"));
    trigger(window.form, "firedescentcutter1");
    QCOMPARE(window.device->readFor(100ms), "FIREdescent\r");
}

void TLinkLossTest::deviceVanishesWhileACommandWaits()
{
    TLinkedWindow window;
    QVERIFY(window.device->fillSlaveOutput() > 0);

    QString boxText;
    qint64 boxAfterMs = 0;
    QElapsedTimer elapsed;
    whenModal<QMessageBox>([&](QWidget* modal) {
        boxAfterMs = elapsed.elapsed();
        if (const auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxText = box->text();
        }
        qobject_cast<QDialog*>(modal)->accept();
    });
    // The adapter is pulled while the window thread waits for the command to go out: once
    // that thread is seen waiting in poll(), which it does nowhere else from here on.
    const pid_t windowThread = ::gettid();
    bool pulledWhileWaiting = false;
    std::thread unplugger([&] {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!(pulledWhileWaiting = WaitingInPoll(windowThread)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        window.unplug();
    });
    elapsed.start();
    trigger(window.form, "fireascentcutter1");
    unplugger.join();
    QVERIFY(pulledWhileWaiting);

    // It fails at once with the vanished device's EIO (5): a write that waited out its
    // timeouts would fail with ETIMEDOUT (110).
    QCOMPARE(boxText, QStringLiteral("WriteFile function failed (Error: 5)"));
    qInfo("the box came after %lld ms", boxAfterMs);
    QTRY_VERIFY_WITH_TIMEOUT(!comPort(window.form).Connected(), kPatienceMs);
    QTRY_VERIFY(linkState(window.form).startsWith(QStringLiteral("link lost: ")));

    window.replug();
    QTRY_VERIFY_WITH_TIMEOUT(comPort(window.form).Connected(), kPatienceMs);
    QCOMPARE(window.device->readFor(200ms), std::string());
    trigger(window.form, "firedescentcutter1");
    QCOMPARE(window.device->readFor(100ms), "FIREdescent\r");
}

QTEST_MAIN(TLinkLossTest)
#include "tst_linkloss.moc"
