// SPDX-License-Identifier: GPL-3.0-or-later
// The main window against a pseudo-terminal device: what the operator sees for the lines
// the device sends.

#include "WindowTesting.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// QCOMPARE is given plain int literals and int counters, while size() has a wider type in Qt 6,
// hence the cast.
int listCount(const QWidget& form)
{
    return static_cast<int>(listEntries(form).size());
}

} // namespace

// Qt Test runs each private slot as a test and feeds a slot from the one of the same name ending
// in _data. Every test opens its own TConnectedWindow, so no label, list entry or received byte
// carries over from one test or row to the next.
class TMainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initialTextsAndLayout();
    void linesChangeTheLabels_data();
    void linesChangeTheLabels();
    void timerLines_data();
    void timerLines();
    void linesSplitAcrossReads();
    void listKeepsTheTwentyNewest();
    void floodShowsTheNewestLine();
};

void TMainWindowTest::initialTextsAndLayout()
{
    TConnectedWindow window;
    const TForm37& form = window.form;

    QCOMPARE(form.windowTitle(), QStringLiteral("nolvar"));
    // Widgets are looked up by object name here and in the rows below, so a widget renamed in the
    // form has to be renamed in these tests as well.
    QCOMPARE(labelText(form, QStringLiteral("Label1")), QStringLiteral("power supply : "));
    QCOMPARE(labelText(form, QStringLiteral("lbBattery")),
             QStringLiteral("battery  voltage: --,-- V"));
    QCOMPARE(labelText(form, QStringLiteral("lbCharging")),
             QStringLiteral("charging  voltage: --,-- V"));
    QCOMPARE(labelText(form, QStringLiteral("lbCapacity")),
             QStringLiteral("capacity  voltage: --,-- V"));
    QCOMPARE(labelText(form, QStringLiteral("lbCharge")), QStringLiteral("charge  : --,-- %"));
    QCOMPARE(labelText(form, QStringLiteral("lbBaroP")), QStringLiteral("Barometer    :"));
    QCOMPARE(labelText(form, QStringLiteral("lbBaroT")), QStringLiteral("Temperature   :"));
    QCOMPARE(labelText(form, QStringLiteral("lbAscentTimer")), QStringLiteral("ascent timer :"));
    QCOMPARE(labelText(form, QStringLiteral("lbdescenttimer")), QStringLiteral("descent timer :"));
    QCOMPARE(listCount(form), 0);
    // The status panels start empty; a timer line is what fills panel 0 or 1 in timerLines.
    for (int panel = 0; panel < 4; ++panel) {
        QCOMPARE(statusPanel(form, panel), QString());
    }

    // Client area 917 x 463 below the menu: the panel and the list side by side above a
    // 19-pixel status bar.
    const auto* menu = form.findChild<QMenuBar*>(QStringLiteral("MainMenu1"));
    // The menu's height depends on style and font, so it is taken from the size hint instead of
    // being fixed. The other numbers add up: 465 + 452 = 917 across, 444 + 19 = 463 down.
    QCOMPARE(form.size(), QSize(917, menu->sizeHint().height() + 463));
    QCOMPARE(form.findChild<QWidget*>(QStringLiteral("Panel1"))->geometry(), QRect(0, 0, 465, 444));
    QCOMPARE(form.findChild<QWidget*>(QStringLiteral("ListBox1"))->geometry(),
             QRect(465, 0, 452, 444));
    QCOMPARE(form.findChild<QStatusBar*>(QStringLiteral("StatusBar1"))->height(), 19);
    QCOMPARE(form.findChild<QWidget*>(QStringLiteral("lbCharge"))->pos(), QPoint(17, 190));
    const QFont heading = form.findChild<QWidget*>(QStringLiteral("lbBaroP"))->font();
    // QFont::pixelSize() gives -1 for a font sized in points, so this also holds the form to pixel
    // sizes, which the fixed positions above rely on.
    QCOMPARE(heading.pixelSize(), 16);
    QVERIFY(heading.bold());
    QCOMPARE(form.findChild<QWidget*>(QStringLiteral("lbBattery"))->font().pixelSize(), 13);
    const QList<int> widths = {230, 230, 50, 50};
    for (int panel = 0; panel < 4; ++panel) {
        QCOMPARE(form.findChild<QWidget*>(QStringLiteral("StatusPanel%1").arg(panel))->width(),
                 widths[panel]);
    }
}

void TMainWindowTest::linesChangeTheLabels_data()
{
    // A plain string literal streamed into a row becomes a QString, which suits the label and
    // expected columns. The bytes must be spelled as QByteArray, or the row no longer matches its
    // column type.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");

    const QByteArray adc = "ADC 1000 2000 3000\r\n";
    // Raw ADC counts become volts as (count - 180) * 10.024 / 4096. For 1000 that is 820 * 10.024
    // / 4096 = 2.007 V; 2000 gives 4.454 V and 3000 gives 6.901 V in the next two rows.
    QTest::newRow("battery") << adc << "lbBattery"
                             << "battery voltage       :   2.007 V";
    QTest::newRow("charging") << adc << "lbCharging"
                              << "charging voltage     :   4.454 V";
    QTest::newRow("capacity with cut-off") << adc << "lbCapacity"
                                           << "capacity voltage      :   6.901 V (UC max : 0.00 V)";
    // The charge is the capacity voltage as a share of the charging voltage, 6.901 / 4.454 = 154.9
    // %. It is not capped at 100.
    QTest::newRow("charge level") << adc << "lbCharge"
                                  << "charge capacity    :  154.9 %  ";
    QTest::newRow("adc line listed") << adc << "ListBox1"
                                     << "-->  # ADC 1000 2000 3000";

    const QByteArray baro = "BARO 101325 2345 101300\r\n";
    // The label shows the third number of the line, 101300 Pa as 1013.00 hPa, and not the first,
    // which would read 1013.25. The temperature comes in hundredths of a degree, so 2345 is 23.45
    // C.
    QTest::newRow("filtered pressure") << baro << "lbBaroP"
                                       << "pressure               :    1013.00 hPa";
    QTest::newRow("temperature") << baro << "lbBaroT"
                                 << "temperature        :    23.45 C";

    // The cut-off arrives in tenths of a volt, 125 being 12.50 V. It shares its label with the
    // capacity voltage, which stays at zero because no ADC line has come yet.
    QTest::newRow("cut-off voltage") << QByteArray("UCMAX 125\r\n") << "lbCapacity"
                                     << "capacity voltage      :   0.000 V (UC max : 12.50 V)";

    // A first line that decodes to nothing still shows the values of a fresh model.
    const QByteArray other = "hello cutter\r\n";
    QTest::newRow("zero battery") << other << "lbBattery"
                                  << "battery voltage       :   0.000 V";
    QTest::newRow("zero pressure") << other << "lbBaroP"
                                   << "pressure               :    0.00 hPa";
    // The two stars mark a charge worked out against the fallback instead of the measured charging
    // voltage. Here it is 0 / 6.5 = 0.0 %; in the low-voltage row below, 2000 counts are 4.454 V
    // and 4.454 / 6.5 = 68.5 %.
    QTest::newRow("fallback charge") << other << "lbCharge"
                                     << "charge capacity    :  **  0.0 %  ";
    QTest::newRow("other line listed") << other << "ListBox1"
                                       << "-->  # hello cutter";
    QTest::newRow("timer label untouched") << other << "lbAscentTimer"
                                           << "ascent timer :";

    // The charging pump at 0.54 V: the charge is shown against the 6.5 V fallback.
    QTest::newRow("low charging voltage") << QByteArray("ADC 1000 400 2000\r\n") << "lbCharge"
                                          << "charge capacity    :  **  68.5 %  ";
    QTest::newRow("two lines in one read, newest first")
        << QByteArray("ADC 1000 2000 3000\r\nUCMAX 125\r\n") << "ListBox1"
        << "-->  # UCMAX 125|-->  # ADC 1000 2000 3000";
    // A line without any text still counts as a line and gets its own entry, just the prefix.
    QTest::newRow("empty line") << QByteArray("\r\n") << "ListBox1"
                                << "-->  # ";
    // The byte 0xB0 must come out as U+00B0, the same code point. Alone it is not valid UTF-8, so
    // decoding the line as UTF-8 would lose the degree sign.
    QTest::newRow("Latin-1 byte") << QByteArray("T\xb0\r\n") << "ListBox1"
                                  << QStringLiteral("-->  # T\u00b0");
}

void TMainWindowTest::linesChangeTheLabels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, label);
    QFETCH(QString, expected);

    TConnectedWindow window;
    // Each CRLF ends one line and each line adds one list entry, so this is the count to wait for.
    // It works for rows of up to 20 lines, since the list holds no more.
    const int lines = static_cast<int>(bytes.count("\r\n"));
    window.device.write(bytes.toStdString());
    QTRY_COMPARE(listCount(window.form), lines);

    if (label == QLatin1String("ListBox1")) {
        QCOMPARE(listEntries(window.form).join(QLatin1Char('|')), expected);
    } else {
        // Compared once, without retrying: the test depends on the labels being up to date as soon
        // as the list shows the lines.
        QCOMPARE(labelText(window.form, label), expected);
    }
}

void TMainWindowTest::timerLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("ascentLabel");
    QTest::addColumn<QString>("descentLabel");
    QTest::addColumn<QString>("panel0");
    QTest::addColumn<QString>("panel1");

    // The fields after the name are enabled, pressure check, running, pressure in Pa, minutes set
    // and seconds. A timer that is set but not running, marked (s), shows the minutes field, here
    // 180.
    QTest::newRow("ascent set, pressure check")
        << QByteArray("AscTimer 1 1 0 90000 180 0\r\n")
        << "ascent timer (s)   :  180 min 0 sec (P+ 900.0 hPa)"
        << "descent timer :"
        << "AscTimer   EN(1) check-P(1  P: 900 hPa) "
        << "";
    // A running timer, marked (r), shows the seconds field instead of the minutes set: 125 s is 2
    // min 5 sec.
    QTest::newRow("ascent running, no pressure check")
        << QByteArray("AscTimer 1 0 1 90000 180 125\r\n")
        << "ascent timer (r)   :  2 min 5 sec (P-)"
        << "descent timer :"
        << "AscTimer   EN(1) check-P(0) "
        << "";
    // Neither enabled nor running reads as deactivated and hides the time, yet the panel still
    // reports the pressure check and its 500 hPa.
    QTest::newRow("ascent deactivated")
        << QByteArray("AscTimer 0 1 0 50000 10 0\r\n") << "ascent timer (!) : deactivated"
        << "descent timer :"
        << "AscTimer   EN(0) check-P(1  P: 500 hPa) "
        << "";
    // Running wins over not enabled in the label. Negative seconds split as C++ division and
    // remainder do, -75 into -1 min and -15 sec. The label keeps a decimal of the 900.5 hPa, while
    // the panel rounds it to 901.
    QTest::newRow("running although not enabled")
        << QByteArray("DescTimer 0 1 1 90050 240 -75\r\n") << "ascent timer :"
        << "descent timer (r)  :  -1 min -15 sec (P+ 900.5 hPa)"
        << ""
        << "DescTimer   EN(0) check-P(1  P: 901 hPa) ";
    // Commas separate the fields as well as spaces do. Unlike the ascent label, which ends in
    // (P-), this one has nothing after the time when the pressure check is off.
    QTest::newRow("descent set") << QByteArray("DescTimer,1,0,0,0,240,0\r\n") << "ascent timer :"
                                 << "descent timer (s) :  240 min 0 sec"
                                 << ""
                                 << "DescTimer   EN(1) check-P(0) ";
    QTest::newRow("descent deactivated")
        << QByteArray("DescTimer 0 0 0 0 0 0\r\n") << "ascent timer :"
        << "descent timer (!) : deactivated"
        << ""
        << "DescTimer   EN(0) check-P(0) ";
    // The name must match exactly. This line and the next one, with EE in place of a number, are
    // listed but change no label or panel.
    QTest::newRow("kennung with extra characters")
        << QByteArray("xAscTimer 1 1 1 1 1 1\r\n") << "ascent timer :"
        << "descent timer :"
        << ""
        << "";
    QTest::newRow("saved-timer answer")
        << QByteArray("AscTimer EE 1 1 1 1 1\r\n") << "ascent timer :"
        << "descent timer :"
        << ""
        << "";
}

void TMainWindowTest::timerLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, ascentLabel);
    QFETCH(QString, descentLabel);
    QFETCH(QString, panel0);
    QFETCH(QString, panel1);

    TConnectedWindow window;
    window.device.write(line.toStdString());
    // Lines that change nothing are listed too, so waiting for the entry ensures that the
    // unchanged labels are checked after the line was handled, not before it arrived.
    QTRY_COMPARE(listCount(window.form), 1);

    QCOMPARE(labelText(window.form, QStringLiteral("lbAscentTimer")), ascentLabel);
    QCOMPARE(labelText(window.form, QStringLiteral("lbdescenttimer")), descentLabel);
    QCOMPARE(statusPanel(window.form, 0), panel0);
    QCOMPARE(statusPanel(window.form, 1), panel1);
    QCOMPARE(statusPanel(window.form, 2), QString());
    QCOMPARE(statusPanel(window.form, 3), QString());
}

void TMainWindowTest::linesSplitAcrossReads()
{
    TConnectedWindow window;
    std::size_t lines = 0;
    window.form.Pipeline().SubscribeLines([&lines](const TReceivedLinePtr&) { ++lines; });
    TBytesRead bytesRead(comPort(window.form));
    // Each part is read on its own before the next is sent.
    window.device.write("BARO 101325 23");
    // The counts run on from the first write: 14 bytes here, then 10 more up to and including the
    // carriage return make 24.
    QVERIFY(bytesRead.waitFor(14));
    window.device.write("45 101300\r");
    QVERIFY(bytesRead.waitFor(24));
    // A carriage return alone does not end the line. The pipeline's own count shows this directly,
    // as the list might merely be late in drawing.
    QCOMPARE(lines, std::size_t(0));
    QCOMPARE(listCount(window.form), 0);
    // The line feed completes the BARO line, and the start of the next line in the same read must
    // stay pending without being listed.
    window.device.write("\nUCM");
    QTRY_COMPARE(listCount(window.form), 1);
    QCOMPARE(labelText(window.form, QStringLiteral("lbBaroT")),
             QStringLiteral("temperature        :    23.45 C"));
    QCOMPARE(listEntries(window.form),
             QStringList{QStringLiteral("-->  # BARO 101325 2345 101300")});
}

void TMainWindowTest::listKeepsTheTwentyNewest()
{
    TConnectedWindow window;
    std::string lines;
    for (int i = 1; i <= 21; ++i) {
        lines += "line " + std::to_string(i) + "\r\n";
    }
    window.device.write(lines);
    // Waiting for 20 entries could succeed one line too early, so the wait is for the newest text.
    // value(0) gives an empty string while the list is still empty.
    QTRY_COMPARE(listEntries(window.form).value(0), QStringLiteral("-->  # line 21"));
    const QStringList entries = listEntries(window.form);
    QCOMPARE(entries.size(), 20);
    QCOMPARE(entries.last(), QStringLiteral("-->  # line 2"));
}

void TMainWindowTest::floodShowsTheNewestLine()
{
    // Thousands of lines of every kind as fast as the window reads them: the display folds them
    // into frames, and must end on exactly the texts of the last line.
    TConnectedWindow window;
    std::string bytes;
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        const std::string kinds[] = {"ADC 1000 " + n + " 3000",
                                     "BARO " + std::to_string(101325 - i) + " 2345 101300",
                                     "AscTimer 1 1 1 90000 180 " + n,
                                     "DescTimer 1 0 0 0 " + n + " 0",
                                     "UCMAX " + std::to_string(100 + i % 36),
                                     "line " + n};
        // The kinds take turns, and 2999 % 6 = 5 makes the last line a plain one. The final label
        // texts therefore come from earlier lines and must survive to the last frame.
        lines.push_back(kinds[i % 6]);
        bytes += lines.back() + "\r\n";
    }
    // In pieces the device queue takes, with the window reading in between.
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        // The cuts fall anywhere, often inside a line, and substr shortens the last piece to what
        // is left.
        window.device.write(std::string_view(bytes).substr(at, 1024));
        QCoreApplication::processEvents();
    }

    QTRY_COMPARE(listEntries(window.form).value(0), QStringLiteral("-->  # line 2999"));
    // Lines are numbered from 1, so 3000 on the last one shows that none was lost or split in two.
    QCOMPARE(window.form.Pipeline().Last()->number, std::uint64_t(3000));
    QCOMPARE(displayedTexts(window.form), recordTexts(window.form.Pipeline().Last()->texts));
    QStringList newest;
    for (std::size_t i = lines.size(); i > lines.size() - 20; --i) {
        newest << QStringLiteral("-->  # %1").arg(QString::fromStdString(lines[i - 1]));
    }
    QCOMPARE(listEntries(window.form), newest);
}

QTEST_MAIN(TMainWindowTest)
#include "tst_mainwindow.moc"
