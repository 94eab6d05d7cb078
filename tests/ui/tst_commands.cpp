// SPDX-License-Identifier: GPL-3.0-or-later
// Operator commands through a pseudo-terminal: the menu items, the pressure input box and
// the configuration window write exactly their bytes, and nothing without a link.

#include "WindowTesting.h"
#include "mainwindow/uConfigForm.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

// What the program wrote to the device, after the handler has returned (writes block
// until the bytes are with the system, so nothing more is on its way).
std::string written(TPtyPair& device)
{
    return device.readFor(50ms);
}

// The input box's edit gets text, then the box is answered with button ("OK" or
// "Abbrechen"), or closed with Escape or the window's close.
void answerInputBox(const QString& text, const QString& button)
{
    whenModal<QDialog>([text, button](QWidget* box) {
        box->findChild<QLineEdit*>(QStringLiteral("edit"))->setText(text);
        if (button == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (button == QLatin1String("close")) {
            box->close();
        } else {
            box->findChild<QPushButton*>(button)->click();
        }
    });
}

template <typename Widget> Widget* control(QWidget& form, const char* name)
{
    auto* widget = form.findChild<Widget*>(QString::fromLatin1(name));
    Q_ASSERT(widget != nullptr);
    return widget;
}

} // namespace

class TCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void menuItemWritesItsLine_data();
    void menuItemWritesItsLine();
    void nothingIsSentWithoutALink();
    void pressureInputBox_data();
    void pressureInputBox();
    void inputBoxLooks();
    void pressureWriteFailureShowsTheErrorBox();

    void setConfigWritesBothLinesWithAPause();
    void setConfigFields_data();
    void setConfigFields();
    void setConfigWithoutALinkStillPauses();
    void editChangedDuringThePauseIsCheckedAgain();
    void keyFilters_data();
    void keyFilters();
    void enterSendsItsLine_data();
    void enterSendsItsLine();
    void lowerControlsAreVisible();
    void showKeepsTheWindowsContents();
};

void TCommandsTest::menuItemWritesItsLine_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("save timer setup") << "savetimersetup1" << QByteArray("SAVE_TIMER\r");
    QTest::newRow("start timer") << "starttimer1" << QByteArray("START_TIMER\r");
    QTest::newRow("reset timer") << "resettimer1" << QByteArray("RESETall\r");
    QTest::newRow("load battery on") << "loadBatterieon1" << QByteArray("LOADBATon\r");
    QTest::newRow("load Battery off") << "loadBatteryoff1" << QByteArray("LOADBAToff\r");
    QTest::newRow("discharge") << "discharge1" << QByteArray("DISCHARGE\r");
    QTest::newRow("fire ascent cutter") << "fireascentcutter1" << QByteArray("FIREascent\r");
    QTest::newRow("fire descent cutter") << "firedescentcutter1" << QByteArray("FIREdescent\r");
}

void TCommandsTest::menuItemWritesItsLine()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, bytes);

    TConnectedWindow window;
    trigger(window.form, action.toLatin1().constData());
    QCOMPARE(QByteArray::fromStdString(written(window.device)), bytes);
}

void TCommandsTest::nothingIsSentWithoutALink()
{
    TConnectedWindow window;
    comPort(window.form).Close();
    for (const char* action :
         {"savetimersetup1", "starttimer1", "resettimer1", "loadBatterieon1", "loadBatteryoff1",
          "discharge1", "fireascentcutter1", "firedescentcutter1", "setpreasurelevel1"}) {
        trigger(window.form, action);
    }
    // "set preasure level" opens no box without a link.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(written(window.device), std::string());
}

void TCommandsTest::pressureInputBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("950") << "950"
                         << "OK" << QByteArray("SETPRESSURE 950\r");
    QTest::newRow("leading blank kept") << " -1"
                                        << "OK" << QByteArray("SETPRESSURE  -1\r");
    QTest::newRow("hexadecimal as typed") << "$3B6"
                                          << "OK" << QByteArray("SETPRESSURE $3B6\r");
    QTest::newRow("plus sign as typed") << "+950"
                                        << "OK" << QByteArray("SETPRESSURE +950\r");
    QTest::newRow("unchanged -1") << "-1"
                                  << "OK" << QByteArray();
    QTest::newRow("Abbrechen") << "950"
                               << "Abbrechen" << QByteArray();
    QTest::newRow("Escape") << "950"
                            << "Escape" << QByteArray();
    QTest::newRow("closed") << "950"
                            << "close" << QByteArray();
    QTest::newRow("empty") << ""
                           << "OK" << QByteArray();
    QTest::newRow("letters") << "abc"
                             << "OK" << QByteArray();
    QTest::newRow("trailing blank") << "950 "
                                    << "OK" << QByteArray();
    QTest::newRow("above 32 bits") << "2147483648"
                                   << "OK" << QByteArray();
    QTest::newRow("line feed inside") << "95\n0"
                                      << "OK" << QByteArray();
}

void TCommandsTest::pressureInputBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(QByteArray, bytes);

    TConnectedWindow window;
    answerInputBox(typed, button);
    trigger(window.form, "setpreasurelevel1");
    QCOMPARE(QByteArray::fromStdString(written(window.device)), bytes);
}

void TCommandsTest::inputBoxLooks()
{
    TConnectedWindow window;
    QString caption;
    QString selected;
    int maxLength = 0;
    whenModal<QDialog>([&](QWidget* box) {
        caption = box->windowTitle();
        const auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
        selected = edit->selectedText();
        maxLength = edit->maxLength();
        box->findChild<QPushButton*>(QStringLiteral("Abbrechen"))->click();
    });
    trigger(window.form, "setpreasurelevel1");
    QCOMPARE(caption, QStringLiteral("set new preasure level "));
    QCOMPARE(selected, QStringLiteral("-1"));
    QCOMPARE(maxLength, 255);
}

// A refused number only beeps; a failed write is shown as for the other commands.
void TCommandsTest::pressureWriteFailureShowsTheErrorBox()
{
    TConnectedWindow window;
    QString box;
    whenModal([&](QWidget* input) {
        input->findChild<QLineEdit*>(QStringLiteral("edit"))->setText(QStringLiteral("950"));
        window.device.closeMaster(); // the adapter is pulled while the box is open
        whenModal([&](QWidget* error) {
            box = error->objectName() + QStringLiteral(": ") +
                  qobject_cast<QMessageBox*>(error)->text();
            error->close();
        });
        input->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    trigger(window.form, "setpreasurelevel1");
    QVERIFY2(box.startsWith(QLatin1String("ErrorBox: WriteFile function failed (Error: ")),
             qPrintable(box));
}

void TCommandsTest::setConfigWritesBothLinesWithAPause()
{
    TConnectedWindow window;
    TNolvarconfigForm config;
    config.setCom(&comPort(window.form));

    // Each write is timed where it ends, inside WriteStr, so the gap is the handler's own
    // pause: a busy machine can only make it longer. A zero-time timer set before the click
    // runs only if the pause lets the window handle its messages.
    std::vector<std::pair<QByteArray, std::chrono::steady_clock::time_point>> writes;
    QObject::connect(&comPort(window.form), &TComPort::written, &config,
                     [&](const QByteArray& bytes, const QString& error) {
                         QVERIFY2(error.isEmpty(), qPrintable(error));
                         writes.emplace_back(bytes, std::chrono::steady_clock::now());
                     });
    std::size_t writesWhenTheTimerRan = 0;
    QTimer::singleShot(0, &config, [&] { writesWhenTheTimerRan = writes.size(); });
    config.Button1Click();

    QCOMPARE(writes.size(), std::size_t(2));
    QCOMPARE(writes[0].first, QByteArray("SET_ASC 1 0 180 0\r"));
    QCOMPARE(writes[1].first, QByteArray("SET_DSC 1 1 240 900\r"));
    // Five waits of 50 ms lie between the two writes.
    const auto apart =
        std::chrono::duration_cast<std::chrono::milliseconds>(writes[1].second - writes[0].second);
    QVERIFY2(apart >= 250ms, qPrintable(QString::number(apart.count())));
    QCOMPARE(writesWhenTheTimerRan, std::size_t(1));
    // And the device got both lines, in order, nothing else.
    QCOMPARE(QByteArray::fromStdString(written(window.device)),
             QByteArray("SET_ASC 1 0 180 0\rSET_DSC 1 1 240 900\r"));
}

void TCommandsTest::setConfigFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray dsc = "SET_DSC 1 1 240 900\r";
    QTest::newRow("ascent not enabled") << "cbAscentTimerEnable"
                                        << "unticked" << QByteArray("SET_ASC 0 0 180 0\r") + dsc;
    QTest::newRow("descent not enabled")
        << "cbDescentTimerEnable"
        << "unticked" << QByteArray("SET_ASC 1 0 180 0\rSET_DSC 0 1 240 900\r");
    QTest::newRow("no pressure check")
        << "cbDescentTimerCheckPressure"
        << "unticked" << QByteArray("SET_ASC 1 0 180 0\rSET_DSC 1 0 240 900\r");
    QTest::newRow("descent time with a leading blank")
        << "EditDescenttime"
        << " 240" << QByteArray("SET_ASC 1 0 180 0\rSET_DSC 1 1  240 900\r");
    QTest::newRow("hexadecimal time as typed") << "EditAscTime"
                                               << "$B4" << QByteArray("SET_ASC 1 0 $B4 0\r") + dsc;
    QTest::newRow("ascent time emptied") << "EditAscTime"
                                         << "" << QByteArray();
    QTest::newRow("letters in the pressure") << "EditPressure"
                                             << "abc" << QByteArray();
    QTest::newRow("descent time too large") << "EditDescenttime"
                                            << "2147483648" << QByteArray();
}

void TCommandsTest::setConfigFields()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QByteArray, bytes);

    TConnectedWindow window;
    TNolvarconfigForm config;
    config.setCom(&comPort(window.form));
    if (value == QLatin1String("unticked")) {
        control<QCheckBox>(config, name.toLatin1().constData())->setChecked(false);
    } else {
        control<QLineEdit>(config, name.toLatin1().constData())->setText(value);
    }
    config.Button1Click();
    QCOMPARE(QByteArray::fromStdString(written(window.device)), bytes);
}

void TCommandsTest::setConfigWithoutALinkStillPauses()
{
    TConnectedWindow window;
    comPort(window.form).Close();
    TNolvarconfigForm config;
    config.setCom(&comPort(window.form));
    // The pause is seen by what it lets happen: the window's messages are handled during it,
    // so a timer due at once has run when the click returns.
    bool handledDuringTheClick = false;
    QTimer::singleShot(0, &config, [&] { handledDuringTheClick = true; });
    QElapsedTimer clock;
    clock.start();
    config.Button1Click();
    QVERIFY(clock.elapsed() >= 250);
    QVERIFY(handledDuringTheClick);
    QCOMPARE(written(window.device), std::string());

    // Without a port the click returns at once: nothing is handled meanwhile.
    TNolvarconfigForm withoutPort;
    handledDuringTheClick = false;
    QTimer::singleShot(0, &withoutPort, [&] { handledDuringTheClick = true; });
    withoutPort.Button1Click();
    QVERIFY(!handledDuringTheClick);
    QTRY_VERIFY(handledDuringTheClick);
}

void TCommandsTest::editChangedDuringThePauseIsCheckedAgain()
{
    TConnectedWindow window;
    TNolvarconfigForm config;
    config.setCom(&comPort(window.form));
    auto* time = control<QLineEdit>(config, "EditDescenttime");

    QTimer::singleShot(100, time, [time] { time->setText(QStringLiteral("24O")); });
    config.Button1Click();
    QCOMPARE(QByteArray::fromStdString(written(window.device)), QByteArray("SET_ASC 1 0 180 0\r"));

    // A valid change during the pause goes out as the operator left it.
    time->setText(QStringLiteral("240"));
    QTimer::singleShot(100, time, [time] { time->setText(QStringLiteral("300")); });
    config.Button1Click();
    QCOMPARE(QByteArray::fromStdString(written(window.device)),
             QByteArray("SET_ASC 1 0 180 0\rSET_DSC 1 1 300 900\r"));
}

void TCommandsTest::keyFilters_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ascent time takes digits") << "EditAscTime"
                                              << "12"
                                              << "18012";
    QTest::newRow("ascent time drops letters") << "EditAscTime"
                                               << "a-x "
                                               << "180";
    QTest::newRow("charging voltage drops letters") << "edLadespannung"
                                                    << "v."
                                                    << "6000";
    QTest::newRow("descent pressure drops letters") << "Edit1"
                                                    << "hPa"
                                                    << "1000";
    QTest::newRow("descent time takes anything") << "EditDescenttime"
                                                 << "x"
                                                 << "240x";
    QTest::newRow("pressure takes anything") << "EditPressure"
                                             << "-"
                                             << "900-";
}

void TCommandsTest::keyFilters()
{
    QFETCH(QString, edit);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    TNolvarconfigForm config;
    auto* field = control<QLineEdit>(config, edit.toLatin1().constData());
    field->setFocus();
    field->end(false);
    QTest::keyClicks(field, typed);
    QCOMPARE(field->text(), expected);

    // Backspace passes every filter; Delete and the arrows never reach one.
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text(), expected.chopped(1));
    QTest::keyClick(field, Qt::Key_Home);
    QTest::keyClick(field, Qt::Key_Delete);
    QCOMPARE(field->text(), expected.chopped(1).mid(1));
}

void TCommandsTest::enterSendsItsLine_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("charging voltage in 100 mV") << "edLadespannung"
                                                << "6099" << QByteArray("ULP 60\r");
    QTest::newRow("below 100 mV") << "edLadespannung"
                                  << "99" << QByteArray("ULP 0\r");
    QTest::newRow("default charging voltage") << "edLadespannung"
                                              << "6000" << QByteArray("ULP 60\r");
    QTest::newRow("empty charging voltage") << "edLadespannung"
                                            << "" << QByteArray();
    QTest::newRow("pressure rewritten") << "Edit1"
                                        << "0950" << QByteArray("SETPRESSURE 950\r");
    QTest::newRow("default pressure") << "Edit1"
                                      << "1000" << QByteArray("SETPRESSURE 1000\r");
    QTest::newRow("empty pressure") << "Edit1"
                                    << "" << QByteArray();
    QTest::newRow("Enter in the ascent time") << "EditAscTime"
                                              << "180" << QByteArray();
}

void TCommandsTest::enterSendsItsLine()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    TConnectedWindow window;
    TNolvarconfigForm config;
    config.setCom(&comPort(window.form));
    auto* field = control<QLineEdit>(config, edit.toLatin1().constData());
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(QByteArray::fromStdString(written(window.device)), bytes);
    QCOMPARE(field->text(), text);
}

void TCommandsTest::lowerControlsAreVisible()
{
    TNolvarconfigForm config;
    config.show();
    QVERIFY(QTest::qWaitForWindowExposed(&config));
    QCOMPARE(config.windowTitle(), QStringLiteral("Config Nolvar"));
    QCOMPARE(config.width(), 346);
    for (const char* name : {"Label1", "edLadespannung", "Label6", "Edit1"}) {
        auto* widget = control<QWidget>(config, name);
        QVERIFY2(widget->isVisible(), name);
        QVERIFY2(config.rect().contains(widget->geometry()), name);
    }
    QCOMPARE(control<QWidget>(config, "Edit1")->geometry(), QRect(20, 491, 77, 27));

    // Tab order: "set config", then the charging voltage, then the descent pressure.
    control<QWidget>(config, "Button1")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(config, "edLadespannung"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>(config, "Edit1"));
}

void TCommandsTest::showKeepsTheWindowsContents()
{
    TConnectedWindow window;
    TNolvarconfigForm config;
    window.form.setConfigForm(&config);
    trigger(window.form, "show1");
    QVERIFY(config.isVisible());
    QCOMPARE(config.com(), &comPort(window.form));
    control<QLineEdit>(config, "EditAscTime")->setText(QStringLiteral("90"));
    config.close();
    QVERIFY(!config.isVisible());
    trigger(window.form, "show1");
    QVERIFY(config.isVisible());
    QCOMPARE(control<QLineEdit>(config, "EditAscTime")->text(), QStringLiteral("90"));
}

QTEST_MAIN(TCommandsTest)
#include "tst_commands.moc"
