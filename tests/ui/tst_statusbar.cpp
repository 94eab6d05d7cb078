// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar's indicators beside the timers' four panels: each stays readable within
// the fixed-width window, with the longest texts the program writes; what they say after a
// failed open at start; sharing's warning about a password sent without TLS.

#include "MosquittoBroker.h"
#include "MqttStatus.h"
#include "WindowTesting.h"
#include "flight/LineAge.h"
#include "log/FlightRecorder.h"
#include "mainwindow/StatusIndicators.h"
#include "share/MqttSharing.h"
#include "widgets/ErrorBox.h"

#include <QMessageBox>
#include <QStatusBar>
#include <QTest>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;

namespace {

TMqttSettings unreachableBroker(const std::string& url, std::optional<std::string> password = {})
{
    static int clients = 0;
    TMqttSettings settings;
    settings.url = ParseMqttUrl(url);
    settings.password = std::move(password);
    settings.topicPrefix = "nolvar/test";
    settings.clientId =
        "tst-statusbar-" + std::to_string(::getpid()) + "-" + std::to_string(++clients);
    return settings;
}

std::string unreachableUrl(const char* scheme, const char* user = "")
{
    return std::string(scheme) + "://" + user + "127.0.0.1:" + std::to_string(FreeLoopbackPort());
}

// Why an indicator of the window's status bar cannot be read; empty when it can: shown
// within the status bar, overlapping no other label there, and either whole or elided with
// its whole text in the tooltip and in the accessible description.
QString unreadable(const QMainWindow& form, const QString& name)
{
    const auto* label = form.findChild<QLabel*>(name);
    if (label == nullptr) {
        return name + QStringLiteral(": no such label");
    }
    if (!label->isVisible()) {
        return name + QStringLiteral(": hidden");
    }
    const QStatusBar* bar = form.statusBar();
    const QRect area(label->mapTo(bar, QPoint(0, 0)), label->size());
    if (!bar->rect().contains(area)) {
        return name + QStringLiteral(": outside the status bar");
    }
    for (const QLabel* other : bar->findChildren<QLabel*>()) {
        if (other != label && other->isVisible() &&
            QRect(other->mapTo(bar, QPoint(0, 0)), other->size()).intersects(area)) {
            return name + QStringLiteral(": under ") + other->objectName();
        }
    }
    const int room = label->contentsRect().width() - 2 * label->margin() - label->indent();
    const bool whole = label->fontMetrics().horizontalAdvance(label->text()) <= room;
    if (!whole && !(label->toolTip().contains(label->text()) &&
                    label->accessibleDescription().contains(label->text()))) {
        return name + QStringLiteral(": cut off, with nowhere to read it whole: ") + label->text();
    }
    return {};
}

// The longest text of each indicator (and its detail), as the program writes them.
std::map<TIndicator, std::pair<QString, QString>> longestIndicatorTexts()
{
    using namespace std::chrono_literals;
    const QString byId =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    return {
        {TIndicator::AlarmState,
         {QStringLiteral("17 alarms: capacitor not charged"),
          QStringLiteral("23:59:59 UTC  capacitor not charged: 10.00 V, 80% of UC max 12.50 V, "
                         "descent timer ends in 1 min 59 s (active)\n23:59:58 UTC  unexpected "
                         "descent: at 29400 m, 29300 m above the launch, with no cut sent and no "
                         "timer ended (acknowledged)")}},
        {TIndicator::LinkState,
         {QStringLiteral("no link: %1: SetCommState function failed (Error: 22)").arg(byId), {}}},
        {TIndicator::LineAge, {QString::fromStdString(LineAgeText(99h + 59min + 59s)), {}}},
        {TIndicator::RecordState,
         {QStringLiteral("recording stopped: /home/operator/.local/share/nolvar/flights/"
                         "2026-12-15T101502Z-2.nolvarlog: writing: No space left on device"),
          {}}},
        {TIndicator::ReplayState,
         {QStringLiteral("replay ended, 123456 damaged lines: 99:59:59 of 99:59:59 at "
                         "23:59:59 UTC"),
          QStringLiteral("flight log 2026-12-15T101502Z-2.nolvarlog\nskipped line 12: not an "
                         "event: a JSON object ends here")}},
        {TIndicator::MqttState,
         {QString::fromStdString(
              MqttStatusText({TMqttState::Connecting, "Name or service not known"}, 123456, true)),
          {}}},
    };
}

} // namespace

Q_DECLARE_METATYPE(std::vector<TWidthWish>)
Q_DECLARE_METATYPE(std::vector<int>)

class TStatusBarTest : public QObject
{
    Q_OBJECT

private slots:
    void liveIndicatorsStayReadable();
    void troubleIsAnAlarm();
    void longestTexts_data();
    void longestTexts();
    void widthsByRank_data();
    void widthsByRank();
    void failedOpenAtStartSaysSo();
    void passwordWithoutTlsIsSaid_data();
    void passwordWithoutTlsIsSaid();
};

// A device under a long /dev/serial/by-id name is lost while recording and sharing with a
// broker that cannot be reached: every indicator has a long text at once.
void TStatusBarTest::liveIndicatorsStayReadable()
{
    TTempDir dir;
    const std::string path = dir.file("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    auto device = PlugIn(path);
    TForm37 form(QString::fromStdString(path));
    TMqttSharing sharing(form, unreachableBroker(unreachableUrl("mqtt")));
    form.setRecordFolder(QString::fromStdString(dir.path()));
    form.RecordWhenOpened();
    whenModal(acceptDialog);
    form.FormCreate();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    device->write("AscTimer 1 1 1 90050 180 125\r\nDescTimer 1 1 1 90050 240 14312\r\n");
    QTRY_VERIFY(!labelText(form, QStringLiteral("LineAge")).isEmpty());
    device->closeMaster();
    QTRY_VERIFY(linkState(form).startsWith(QLatin1String("link lost: ")));
    QTRY_VERIFY(labelText(form, QStringLiteral("MqttState")).contains(QLatin1String("(")));

    for (const char* name : {"LinkState", "LineAge", "RecordState", "MqttState"}) {
        QCOMPARE(unreadable(form, QLatin1String(name)), QString());
    }
    QVERIFY(labelText(form, QStringLiteral("RecordState")).startsWith(QLatin1String("recording")));
    // The timers' own panels keep their texts and widths.
    QCOMPARE(statusPanel(form, 0), QStringLiteral("AscTimer   EN(1) check-P(1  P: 901 hPa) "));
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("StatusPanel0"))->width(), 230);
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("StatusPanel3"))->width(), 50);
}

// A full disk while the link is lost: the recording's notice is an alarm, as the loss is, and
// gets its room before the indicators that say nothing is wrong.
void TStatusBarTest::troubleIsAnAlarm()
{
    TTempDir dir;
    const std::string path = dir.file("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    auto device = PlugIn(path);
    TForm37 form(QString::fromStdString(path));
    TMqttSharing sharing(form, unreachableBroker(unreachableUrl("mqtt")));
    whenModal(acceptDialog);
    form.FormCreate();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.findChild<TFlightRecorder*>()->StartFile(QStringLiteral("/dev/full")));
    device->write("ADC 1000 2000 3000\r\n");
    QTRY_VERIFY(labelText(form, QStringLiteral("RecordState")).startsWith("recording stopped: "));
    device->closeMaster();
    QTRY_VERIFY(linkState(form).startsWith(QLatin1String("link lost: ")));

    const auto colour = [&form](const char* name) {
        return form.findChild<QLabel*>(QLatin1String(name))->palette().color(QPalette::WindowText);
    };
    QCOMPARE(colour("RecordState"), colour("LinkState"));
    QVERIFY(colour("RecordState") != colour("MqttState"));
    QVERIFY(form.findChild<QLabel*>(QStringLiteral("RecordState"))->width() >
            form.findChild<QLabel*>(QStringLiteral("MqttState"))->width());
    QCOMPARE(unreadable(form, QStringLiteral("RecordState")), QString());
}

// The longest text each indicator can have, all of them at once, beside the timers' longest
// panels: every indicator must be readable, whole or elided with its whole text at hand.
// A new indicator needs a row here: without one its row fails.
void TStatusBarTest::longestTexts_data()
{
    QTest::addColumn<int>("indicator");
    for (const TIndicatorRow& row : kIndicators) {
        QTest::newRow(row.name) << static_cast<int>(row.which);
    }
}

void TStatusBarTest::longestTexts()
{
    QFETCH(int, indicator);
    const auto which = static_cast<TIndicator>(indicator);
    const auto longest = longestIndicatorTexts();
    QVERIFY2(longest.count(which) == 1, "no longest text for this indicator");

    TConnectedWindow window;
    TForm37& form = window.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    window.device.write("AscTimer 1 1 1 -2147483648 65535 -2147483648\r\n"
                        "DescTimer 1 1 1 -2147483648 65535 -2147483648\r\n");
    QTRY_VERIFY(statusPanel(form, 1).startsWith(QLatin1String("DescTimer")));
    // After the lines, so that the time since the last one is not shown anew meanwhile.
    for (const auto& [shown, text] : longest) {
        form.Indicators().Show(shown, text.first, text.second, TTone::Alert);
    }

    const TStatusIndicator& shown = form.Indicators().Indicator(which);
    QCOMPARE(unreadable(form, shown.objectName()), QString());
    QCOMPARE(shown.text(), longest.at(which).first);
    const QString painted = shown.ShownText();
    QVERIFY2(painted == shown.text() || painted.contains(QChar(0x2026)), qPrintable(painted));
    QVERIFY(shown.fontMetrics().horizontalAdvance(painted) <= shown.contentsRect().width());
    QVERIFY(shown.toolTip().endsWith(longest.at(which).second));
    QCOMPARE(shown.accessibleDescription(), shown.toolTip());
}

void TStatusBarTest::widthsByRank_data()
{
    QTest::addColumn<std::vector<TWidthWish>>("wishes"); // {least, wanted, rank, urgent}
    QTest::addColumn<int>("available");
    QTest::addColumn<std::vector<int>>("widths");

    QTest::newRow("all whole") << std::vector<TWidthWish>{{40, 100, 1}, {40, 50, 0}} << 200
                               << std::vector<int>{100, 50};
    // The first by rank is whole; the others share the rest, the shortest whole.
    QTest::newRow("whole by rank, then shared")
        << std::vector<TWidthWish>{{40, 300, 1}, {40, 100, 0}, {40, 200, 3}, {40, 60, 2}} << 400
        << std::vector<int>{108, 100, 108, 60};
    QTest::newRow("shared, the urgent first")
        << std::vector<TWidthWish>{{40, 300, 1}, {40, 300, 2, true}, {40, 60, 0}} << 250
        << std::vector<int>{40, 134, 60};
    QTest::newRow("no room for every least: the lowest rank goes")
        << std::vector<TWidthWish>{{40, 90, 0}, {40, 90, 2}, {40, 90, 1}} << 90
        << std::vector<int>{41, 0, 41};
    QTest::newRow("a wanted width below the least")
        << std::vector<TWidthWish>{{50, 10, 0}} << 100 << std::vector<int>{50};
    QTest::newRow("no room at all")
        << std::vector<TWidthWish>{{40, 90, 0}} << 0 << std::vector<int>{0};
}

void TStatusBarTest::widthsByRank()
{
    QFETCH(std::vector<TWidthWish>, wishes);
    QFETCH(int, available);
    QFETCH(std::vector<int>, widths);

    QCOMPARE(AllotWidths(wishes, available, 8), widths);
}

// The error box says why the port did not open; afterwards the status bar still does.
void TStatusBarTest::failedOpenAtStartSaysSo()
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    TForm37 form(QString::fromStdString(path));
    form.setRecordFolder(QString::fromStdString(dir.path()));
    form.RecordWhenOpened();
    QString error;
    // "Cancel" keeps the port name the window started with.
    whenModal([&](QWidget* setup) {
        qobject_cast<QDialog*>(setup)->reject();
        whenModal([&](QWidget* box) {
            error = qobject_cast<QMessageBox*>(box)->text();
            box->close();
        });
    });
    Guarded([&] { form.FormCreate(); });

    QCOMPARE(error, QStringLiteral("Unable to open com port (Error: 2)"));
    QCOMPARE(linkState(form),
             QStringLiteral("no link: %1: Unable to open com port (Error: 2)").arg(path.c_str()));
    QCOMPARE(labelText(form, QStringLiteral("RecordState")),
             QStringLiteral("not recording: the port did not open"));
}

void TStatusBarTest::passwordWithoutTlsIsSaid_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("warned");

    QTest::newRow("mqtt:// with a password")
        << QString::fromStdString(unreachableUrl("mqtt", "ops@")) << true << true;
    QTest::newRow("mqtt:// without a user")
        << QString::fromStdString(unreachableUrl("mqtt")) << false << false;
    QTest::newRow("mqtts:// with a password")
        << QString::fromStdString(unreachableUrl("mqtts", "ops@")) << true << false;
}

void TStatusBarTest::passwordWithoutTlsIsSaid()
{
    QFETCH(QString, url);
    QFETCH(bool, password);
    QFETCH(bool, warned);

    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    TMqttSharing sharing(
        form, unreachableBroker(url.toStdString(),
                                password ? std::optional<std::string>("hunter2") : std::nullopt));
    const QString state = labelText(form, QStringLiteral("MqttState"));
    QCOMPARE(state.contains(QLatin1String("password in clear")), warned);
    QVERIFY(!state.contains(QLatin1String("hunter2")));
}

QTEST_MAIN(TStatusBarTest)
#include "tst_statusbar.moc"
