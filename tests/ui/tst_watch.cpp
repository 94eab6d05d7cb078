// SPDX-License-Identifier: GPL-3.0-or-later
// The flight watch in the window: every kind of alarm in the alarms window and the status
// bar's "AlarmState", through a pseudo-terminal where the link and the commands are
// concerned; acknowledging stops the repeated sound; a replay of a recorded flight shows the
// same alarms; the settings are kept across runs; the predictions in the plots window.

#include "FlightLines.h"
#include "FlightLogTesting.h"
#include "WindowTesting.h"
#include "flight/StandardAtmosphere.h"
#include "plots/PlotWindow.h"
#include "watch/AlarmsWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

// Feeds the window's pipeline a line at a moment `seconds` after `start`, as the port
// would, on clocks that keep time together.
void Feed(TForm37& form, const TReceiveStamp& start, double seconds, const std::string& bytes)
{
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
    form.Pipeline().Receive(bytes, TReceiveStamp{start.utc + since, start.monotonic + since});
}

// A climb at 5 m/s from 100 m to 3100 m, a fall at 8 m/s to the ground, and ten minutes
// there: an unexpected descent, and a landing. A running ascent timer ends at 900 s, in the
// descent, with the capacitor low.
void FlyWithATimer(TForm37& form, const TReceiveStamp& start)
{
    Feed(form, start, 0, "UCMAX 125\r\n");
    for (int t = 0; t < 1700; ++t) {
        const double climbEnd = 60.0 + 600.0;
        const double altitude = t < 60         ? 100.0
                                : t < climbEnd ? 100.0 + 5.0 * (t - 60)
                                               : std::max(100.0, 3100.0 - 8.0 * (t - climbEnd));
        const int left = std::max(0, 900 - t);
        Feed(form, start, t,
             BaroLineAt(altitude) + AdcLine(8.0, 10.0) + "AscTimer 1 0 " + (left > 0 ? "1" : "0") +
                 " 90000 180 " + std::to_string(left) + "\r\n");
    }
}

QStringList Kinds(const TForm37& form)
{
    QStringList kinds;
    for (const QString& row : form.AlarmsWindow().Rows()) {
        kinds << row.mid(14, row.indexOf(QLatin1Char(':'), 14) - 14) + QLatin1Char('\t') +
                     row.section(QLatin1Char('\t'), 1);
    }
    return kinds;
}

} // namespace

class TWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void alarmsOfTheLinkAndTheCommandsThroughAPty();
    void alarmsOfTheFlight();
    void acknowledgeSilencesTheRepeatedSound();
    void replayShowsTheAlarmsOfTheRecording();
    void settingsAreKeptAcrossRuns();

private:
    TTempDir FConfig;
};

void TWatchTest::initTestCase()
{
    // The settings this test keeps go to a folder of its own.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(FConfig.path()));
}

void TWatchTest::alarmsOfTheLinkAndTheCommandsThroughAPty()
{
    TConnectedWindow window;
    TAlarmSettings settings;
    settings[TAlarmKind::LinkSilent].threshold = 5.0;
    window.form.Watch().SetSettings(settings, TReceiveStamp::Now());
    QCOMPARE(labelText(window.form, "AlarmState"), QString());

    // The battery and the capacitor low for more than five seconds, then a cut sent.
    window.device.write("UCMAX 125\r\n");
    QElapsedTimer lowFor;
    lowFor.start();
    while (lowFor.elapsed() < 5500) {
        window.device.write(AdcLine(6.0, 8.0));
        QTest::qWait(250);
    }
    QTRY_COMPARE(Kinds(window.form), QStringList{QStringLiteral("battery low\tactive")});
    trigger(window.form, "fireascentcutter1");
    QCOMPARE(window.device.readCount(11, 2s), std::string("FIREascent\r"));
    QTRY_COMPARE(labelText(window.form, "AlarmState"),
                 QStringLiteral("2 alarms: capacitor not charged"));
    // Every active alarm's whole text in the tooltip, the newest first.
    QVERIFY2(window.form.findChild<QLabel*>(QStringLiteral("AlarmState"))
                 ->toolTip()
                 .contains(QStringLiteral(" UTC  capacitor not charged: 8.00 V, 64% of UC max "
                                          "12.50 V, FIREascent sent (active)\n")),
             qPrintable(window.form.findChild<QLabel*>(QStringLiteral("AlarmState"))->toolTip()));

    // Nothing more for five seconds: the link is silent; then the device goes.
    QTRY_VERIFY_WITH_TIMEOUT(Kinds(window.form).contains(QStringLiteral("link silent\tactive")),
                             10000);
    window.device.closeMaster();
    QTRY_VERIFY(Kinds(window.form).contains(QStringLiteral("link lost\tactive")));
    QCOMPARE(Kinds(window.form).mid(0, 2), (QStringList{QStringLiteral("link lost\tactive"),
                                                        QStringLiteral("link silent\tcleared")}));
    QVERIFY(labelText(window.form, "AlarmState") == QStringLiteral("3 alarms: link lost"));
    // Each row: "HH:MM:SS UTC  <text>".
    for (const QString& row : window.form.AlarmsWindow().Rows()) {
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d UTC  [a-z]"))
                     .match(row)
                     .hasMatch(),
                 qPrintable(row));
    }
}

void TWatchTest::alarmsOfTheFlight()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    trigger(form, "alarms1");
    QVERIFY(form.AlarmsWindow().isVisible());
    FlyWithATimer(form, TReceiveStamp::Now());
    QCOMPARE(Kinds(form),
             (QStringList{QStringLiteral("landed\tactive"), QStringLiteral("timer ending\tcleared"),
                          QStringLiteral("capacitor not charged\tcleared"),
                          QStringLiteral("unexpected descent\tcleared")}));
    QCOMPARE(labelText(form, "AlarmState"), QStringLiteral("alarm: landed"));
}

void TWatchTest::acknowledgeSilencesTheRepeatedSound()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    constexpr int kRepeatMs = 200;
    int sounds = 0;
    form.setAlarmSound([&sounds] { ++sounds; }, kRepeatMs);
    const TReceiveStamp start = TReceiveStamp::Now();
    for (int t = 0; t <= 6; ++t) {
        Feed(form, start, t, AdcLine(6.0, 10.0));
    }
    QCOMPARE(sounds, 1);      // at once when raised
    QTRY_VERIFY(sounds >= 3); // and again every interval while nobody acknowledges it
    trigger(form, "acknowledge1");
    const int acknowledgedAt = sounds;
    QTest::qWait(3 * kRepeatMs);
    QCOMPARE(sounds, acknowledgedAt);
    QCOMPARE(Kinds(form), QStringList{QStringLiteral("battery low\tacknowledged")});
    QCOMPARE(labelText(form, "AlarmState"), QStringLiteral("alarm: battery low"));

    // Another alarm is heard at once; the acknowledged one stays quiet.
    form.Watch().CommandWritten(start, "SETPRESSURE 900\r", true);
    for (int t = 7; t <= 30; ++t) {
        Feed(form, start, t,
             AdcLine(6.0, 10.0) + "AscTimer 1 0 1 90000 180 " + std::to_string(60 - t) + "\r\n");
    }
    QCOMPARE(sounds, acknowledgedAt + 1);
    // The window's button does what the menu item does.
    auto* button = form.AlarmsWindow().findChild<QPushButton*>(QStringLiteral("AcknowledgeButton"));
    QVERIFY(button != nullptr);
    button->click();
    QVERIFY(!form.Watch().Unacknowledged());
}

void TWatchTest::replayShowsTheAlarmsOfTheRecording()
{
    TTempDir folder;
    QString log;
    QStringList live;
    {
        TForm37 form(QStringLiteral("/nonexistent"));
        form.setRecordFolder(QString::fromStdString(folder.path()));
        trigger(form, "startrecording1");
        const TReceiveStamp start = TReceiveStamp::Now();
        FlyWithATimer(form, start);
        form.Watch().Acknowledge({start.utc + 1800s, start.monotonic + 1800s});
        live = form.AlarmsWindow().Rows();
        QCOMPARE(live.size(), 4);
        trigger(form, "stoprecording1");
        log = labelText(form, "RecordState");
    }
    const QStringList logs = QDir(QString::fromStdString(folder.path())).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    const std::string path = folder.file(logs[0].toStdString());
    const TFlightLogContents contents = readFlightLog(path);
    const auto alarms = contents.all<TAlarmNoted>();
    // Four raised, three cleared, and the landing acknowledged.
    QCOMPARE(alarms.size(), std::size_t(8));
    QCOMPARE(alarms.front().kind, std::string("unexpected_descent"));
    QCOMPARE(alarms.front().state, std::string("raised"));
    QCOMPARE(alarms.back().state, std::string("acknowledged"));

    TForm37 replay(QStringLiteral("/nonexistent"));
    replay.setReplaySpeed(0);
    QVERIFY(replay.ReplayFlightLog(QString::fromStdString(path)));
    QTRY_COMPARE(replay.AlarmsWindow().Rows(), live);
}

void TWatchTest::settingsAreKeptAcrossRuns()
{
    {
        TForm37 form(QStringLiteral("/nonexistent"));
        whenModal([](QWidget* dialog) {
            dialog->findChild<QCheckBox*>(QStringLiteral("landed_enabled"))->setChecked(false);
            dialog->findChild<QDoubleSpinBox*>(QStringLiteral("battery_low_threshold"))
                ->setValue(6.5);
            qobject_cast<QDialog*>(dialog)->accept();
        });
        trigger(form, "alarmsettings1");
        QCOMPARE(form.Watch().Settings()[TAlarmKind::BatteryLow].threshold, 6.5);
        QVERIFY(!form.Watch().Settings()[TAlarmKind::Landed].enabled);
    }
    TForm37 next(QStringLiteral("/nonexistent"));
    QCOMPARE(next.Watch().Settings()[TAlarmKind::BatteryLow].threshold, 6.5);
    QVERIFY(!next.Watch().Settings()[TAlarmKind::Landed].enabled);
    QVERIFY(next.Watch().Settings()[TAlarmKind::LinkLost].enabled);
    // A cancelled dialog changes nothing; "restore defaults" brings them back.
    whenModal([](QWidget* dialog) {
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::RestoreDefaults)->click();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    trigger(next, "alarmsettings1");
    QCOMPARE(next.Watch().Settings()[TAlarmKind::BatteryLow].threshold, 6.5);
    whenModal([](QWidget* dialog) {
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::RestoreDefaults)->click();
        qobject_cast<QDialog*>(dialog)->accept();
    });
    trigger(next, "alarmsettings1");
    QCOMPARE(next.Watch().Settings()[TAlarmKind::BatteryLow].threshold, 7.0);
    QVERIFY(next.Watch().Settings()[TAlarmKind::Landed].enabled);
}

QTEST_MAIN(TWatchTest)
#include "tst_watch.moc"
