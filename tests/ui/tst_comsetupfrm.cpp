// SPDX-License-Identifier: GPL-3.0-or-later
// The port setup dialog: its look, its lists, and the settings it hands back.

#include "PtyPair.h"
#include "serial/ComPort.h"
#include "serial/ComSetupFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSerialPortInfo>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace nolvar;
using namespace nolvar::test;

// Drives the port setup dialog both directly and through TComPort::ShowSetupDialog. Settings go in
// through the constructor, entries are picked by their text in combo boxes found by object name,
// and what settings() returns is compared with the settings given plus an expected edit. Those
// edits are functions stored in the test tables, which is why the function type is declared as a
// metatype. Because the whole settings are compared, a field that no choice touched has to come
// back as it was given.
Q_DECLARE_METATYPE(std::function<void(nolvar::TComSettings&)>)

namespace {

using TChoices = QList<QPair<QString, QString>>; // list name, entry text
using TEdit = std::function<void(TComSettings&)>;

// Gives null when no child has that name. The callers use the result at once, so the names in the
// tables must match the object names in the dialog exactly.
QComboBox* List(QWidget* dialog, const QString& name)
{
    return dialog->findChild<QComboBox*>(name);
}

// Keeps the order of the list, so a comparison with the result checks the order of the entries as
// well as their texts.
QStringList Entries(const QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) {
        entries << list->itemText(i);
    }
    return entries;
}

// Sets one field of the settings, as choosing an entry should.
template <auto Field, typename TValue> TEdit Set(TValue value)
{
    // The field is a template argument and the value is captured by copy, so the edit stays valid
    // after the _data() function that built it has returned.
    return [value](TComSettings& s) { s.*Field = value; };
}

TEdit FlowControl(TFlowControl value)
{
    // Flow control is several flags rather than one field, so Set() cannot express it.
    // ApplyFlowControl changes the flags that belong to the choice and keeps DTR and DSR.
    return [value](TComSettings& s) { ApplyFlowControl(s.FlowControl, value); };
}

// Runs `answer` on the modal dialog that the next exec() opens.
void WhenModal(std::function<void(QWidget*)> answer)
{
    // The timer fires only when an event loop runs, which here is the one inside exec(). WhenModal
    // therefore has to be called before the call that opens the dialog, since that call does not
    // return until the dialog is closed.
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
        // Waits in case the dialog is not up yet. A failed wait leaves this lambda without running
        // the answer; it does not end the test function itself.
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        answer(QApplication::activeModalWidget());
    });
}

} // namespace

class TComSetupFrmTest : public QObject
{
    Q_OBJECT

private slots:
    void looksAsTheOperatorExpects();
    void listEntries_data();
    void listEntries();
    void showsTheCurrentSettings_data();
    void showsTheCurrentSettings();
    void portList();
    void choicesAreHandedBack_data();
    void choicesAreHandedBack();
    void everyEntryCarriesItsValue_data();
    void everyEntryCarriesItsValue();
    void showSetupDialog_data();
    void showSetupDialog();
};

void TComSetupFrmTest::looksAsTheOperatorExpects()
{
    TComSetupFrm dialog{TComSettings{}};
    dialog.show();
    // The position and the frame are settled only once the window system has shown the window, and
    // the centring check below relies on them.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Setup"));
    auto* group = dialog.findChild<QGroupBox*>();
    QVERIFY(group != nullptr);
    QCOMPARE(group->title(), QStringLiteral(" Settings "));
    QStringList labels;
    for (const QLabel* label : group->findChildren<QLabel*>()) {
        labels << label->text();
    }
    // The labels are collected in child order, so this fixes their sequence as well as their
    // wording.
    QCOMPARE(labels, (QStringList{"Port", "Baud rate", "Data bits", "Stop bits", "Parity",
                                  "Flow control"}));
    for (const QComboBox* list : group->findChildren<QComboBox*>()) {
        QVERIFY2(!list->isEditable(), qPrintable(list->objectName()));
    }
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("btnOK"));
    auto* cancel = dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    // Ends the test here if a button is missing, before the lines below dereference the pointers.
    QVERIFY(ok != nullptr && cancel != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    // Being the default button is what lets Enter accept the dialog, which showSetupDialog() tries
    // with a real key press.
    QVERIFY(ok->isDefault());

    // Fixed size, centred on the screen.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    const QPoint screenCentre = dialog.screen()->availableGeometry().center();
    const QPoint centre = dialog.frameGeometry().center();
    // The distance is the sum of both offsets: 3 across and 5 down makes 8 and passes, 5 and 4
    // makes 9 and fails.
    QVERIFY2((centre - screenCentre).manhattanLength() <= 8, // window frame
             qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
}

void TComSetupFrmTest::listEntries_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("Baud rate") << "cbBaudRate"
                               << QStringList{"Custom", "110",    "300",    "600",
                                              "1200",   "2400",   "4800",   "9600",
                                              "14400",  "19200",  "38400",  "56000",
                                              "57600",  "115200", "128000", "256000"};
    QTest::newRow("Data bits") << "cbDataBits" << QStringList{"5", "6", "7", "8"};
    QTest::newRow("Stop bits") << "cbStopBits" << QStringList{"1", "1.5", "2"};
    QTest::newRow("Parity") << "cbParity" << QStringList{"None", "Odd", "Even", "Mark", "Space"};
    QTest::newRow("Flow control") << "cbFlowControl"
                                  << QStringList{"Hardware", "Software", "None", "Custom"};
}

void TComSetupFrmTest::listEntries()
{
    QFETCH(QString, list);
    QFETCH(QStringList, entries);

    TComSetupFrm dialog{TComSettings{}};
    QCOMPARE(Entries(List(&dialog, list)), entries);
}

void TComSetupFrmTest::showsTheCurrentSettings_data()
{
    QTest::addColumn<TEdit>("edit");
    QTest::addColumn<QStringList>("shown"); // baud, data, stop, parity, flow

    // An edit that does nothing, so this row pins down what default-constructed settings look like
    // in the dialog.
    QTest::newRow("defaults") << TEdit([](TComSettings&) {})
                              << QStringList{"9600", "8", "1", "None", "None"};
    QTest::newRow("changed") << TEdit([](TComSettings& s) {
        s.BaudRate = TBaudRate::br256000;
        s.DataBits = TDataBits::dbFive;
        s.StopBits = TStopBits::sbOne5StopBits;
        s.Parity = TParityBits::prSpace;
        ApplyFlowControl(s.FlowControl, TFlowControl::fcSoftware);
    }) << QStringList{"256000", "5", "1.5", "Space", "Software"};
    QTest::newRow("custom baud rate, hardware flow") << TEdit([](TComSettings& s) {
        s.BaudRate = TBaudRate::brCustom;
        ApplyFlowControl(s.FlowControl, TFlowControl::fcHardware);
    }) << QStringList{"Custom", "8", "1", "None", "Hardware"};
    // XonXoffIn without XonXoffOut is only half of Software, so the list has to fall back to
    // Custom.
    QTest::newRow("mixed flow flags")
        << TEdit([](TComSettings& s) { s.FlowControl.XonXoffIn = true; })
        << QStringList{"9600", "8", "1", "None", "Custom"};
}

void TComSetupFrmTest::showsTheCurrentSettings()
{
    QFETCH(TEdit, edit);
    QFETCH(QStringList, shown);

    TComSettings settings;
    edit(settings);
    TComSetupFrm dialog{settings};
    // Must stay in the order of the "shown" column, because the texts are gathered by position and
    // compared as one list.
    const QStringList lists{"cbBaudRate", "cbDataBits", "cbStopBits", "cbParity", "cbFlowControl"};
    QStringList current;
    for (const QString& name : lists) {
        current << List(&dialog, name)->currentText();
    }
    QCOMPARE(current, shown);
}

void TComSetupFrmTest::portList()
{
    QStringList enumerated;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // The full device path is taken, since that is the form in which settings hold the port.
        enumerated << info.systemLocation();
    }

    // A pseudo-terminal is not enumerated, but as the current port it is listed and chosen.
    TPtyPair device;
    const QString pty = QString::fromStdString(device.slavePath());
    // A precondition for the expected list below: if the pseudo-terminal were enumerated too,
    // appending it would list it twice.
    QVERIFY(!enumerated.contains(pty));
    TComSettings settings;
    settings.Port = pty;
    {
        TComSetupFrm dialog{settings};
        QComboBox* ports = List(&dialog, QStringLiteral("cbPort"));
        QStringList expected = enumerated;
        expected << pty;
        // Plain string order is expected, not numeric order: /dev/ttyS10 comes before /dev/ttyS2.
        std::sort(expected.begin(), expected.end());
        QCOMPARE(Entries(ports), expected);
        QCOMPARE(ports->currentText(), pty);
    }

    // A link to it (as /dev/serial/by-id holds) is listed by the name given.
    TTempDir dir;
    MakeSymlink(device.slavePath(), dir.file("cutter"));
    settings.Port = QString::fromStdString(dir.file("cutter"));
    {
        TComSetupFrm dialog{settings};
        // Compared with the path of the link, so a dialog that resolved the link and showed its
        // target would fail.
        QCOMPARE(List(&dialog, QStringLiteral("cbPort"))->currentText(), settings.Port);
    }

    // A name that does not exist is not listed, and nothing is selected.
    settings.Port = QStringLiteral("/dev/nolvar-no-such-device");
    {
        TComSetupFrm dialog{settings};
        QComboBox* ports = List(&dialog, QStringLiteral("cbPort"));
        // With the unknown name left out, only the enumerated ports remain, in the same sorted
        // order. On a machine without serial ports the list is empty.
        QCOMPARE(
            Entries(ports), enumerated.isEmpty() ? QStringList() : [&] {
                QStringList sorted = enumerated;
                std::sort(sorted.begin(), sorted.end());
                return sorted;
            }());
        QCOMPARE(ports->currentIndex(), -1);
        // With nothing selected the dialog hands back an empty port, not the name it was given.
        // showSetupDialog() relies on this when OK is picked.
        QCOMPARE(dialog.settings().Port, QString());
    }
}

void TComSetupFrmTest::choicesAreHandedBack_data()
{
    QTest::addColumn<TChoices>("choices");
    QTest::addColumn<TEdit>("expected"); // applied to the settings given

    QTest::newRow("nothing chosen") << TChoices{} << TEdit([](TComSettings&) {});
    QTest::newRow("115200 is stored")
        << TChoices{{"cbBaudRate", "115200"}}
        << TEdit([](TComSettings& s) { s.BaudRate = TBaudRate::br115200; });
    QTest::newRow("Custom baud rate")
        << TChoices{{"cbBaudRate", "Custom"}}
        << TEdit([](TComSettings& s) { s.BaudRate = TBaudRate::brCustom; });
    QTest::newRow("7 data bits, even parity, 2 stop bits")
        << TChoices{{"cbDataBits", "7"}, {"cbParity", "Even"}, {"cbStopBits", "2"}}
        << TEdit([](TComSettings& s) {
               s.DataBits = TDataBits::dbSeven;
               s.Parity = TParityBits::prEven;
               s.StopBits = TStopBits::sbTwoStopBits;
           });
    // The flags are spelled out here instead of calling ApplyFlowControl, so the row checks the
    // dialog independently of that function. ControlDTR is not mentioned and must come back as
    // given.
    QTest::newRow("hardware flow control, DTR stays off")
        << TChoices{{"cbFlowControl", "Hardware"}} << TEdit([](TComSettings& s) {
               s.FlowControl.ControlRTS = TRTSFlowControl::rtsHandshake;
               s.FlowControl.OutCTSFlow = true;
           });
    QTest::newRow("mark parity, 1.5 stop bits, 5 data bits")
        << TChoices{{"cbParity", "Mark"}, {"cbStopBits", "1.5"}, {"cbDataBits", "5"}}
        << TEdit([](TComSettings& s) {
               s.Parity = TParityBits::prMark;
               s.StopBits = TStopBits::sbOne5StopBits;
               s.DataBits = TDataBits::dbFive;
           });
}

void TComSetupFrmTest::choicesAreHandedBack()
{
    QFETCH(TChoices, choices);
    QFETCH(TEdit, expected);

    TPtyPair device;
    TComSettings given;
    // The port has to exist. A name that is not listed would come back empty, and even the
    // "nothing chosen" row would then differ from the settings given.
    given.Port = QString::fromStdString(device.slavePath());
    TComSetupFrm dialog{given};
    for (const auto& [name, entry] : choices) {
        QComboBox* list = List(&dialog, name);
        const int index = list->findText(entry, Qt::MatchExactly);
        // A missing entry has to stop the test here: findText() would give -1, and setting that
        // index would clear the selection instead of choosing something.
        QVERIFY2(index >= 0, qPrintable(entry));
        // Setting the index from code emits currentIndexChanged but not activated, which Qt keeps
        // for choices made by the user.
        list->setCurrentIndex(index);
    }
    TComSettings want = given;
    expected(want);
    // want starts as a copy of the settings given, so this also proves that the port and the
    // fields not chosen were left alone.
    QVERIFY(dialog.settings() == want);
}

void TComSetupFrmTest::everyEntryCarriesItsValue_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<TEdit>("expected"); // applied to the settings given

    using B = TBaudRate;
    using D = TDataBits;
    using S = TStopBits;
    using P = TParityBits;
    // Naming the specialisation without calling it gives a function pointer, so baud(B::br110)
    // below builds the edit that sets BaudRate to br110.
    const auto baud = Set<&TComSettings::BaudRate, B>;
    const auto data = Set<&TComSettings::DataBits, D>;
    const auto stop = Set<&TComSettings::StopBits, S>;
    const auto parity = Set<&TComSettings::Parity, P>;
    // One inner list for each name in lists below, in the same order; the loop pairs them by
    // index. Custom flow control has an empty edit, because choosing it must keep whatever flags
    // were there.
    const QList<QPair<QString, TEdit>> entries[] = {
        {{"Custom", baud(B::brCustom)},
         {"110", baud(B::br110)},
         {"300", baud(B::br300)},
         {"600", baud(B::br600)},
         {"1200", baud(B::br1200)},
         {"2400", baud(B::br2400)},
         {"4800", baud(B::br4800)},
         {"9600", baud(B::br9600)},
         {"14400", baud(B::br14400)},
         {"19200", baud(B::br19200)},
         {"38400", baud(B::br38400)},
         {"56000", baud(B::br56000)},
         {"57600", baud(B::br57600)},
         {"115200", baud(B::br115200)},
         {"128000", baud(B::br128000)},
         {"256000", baud(B::br256000)}},
        {{"5", data(D::dbFive)},
         {"6", data(D::dbSix)},
         {"7", data(D::dbSeven)},
         {"8", data(D::dbEight)}},
        {{"1", stop(S::sbOneStopBit)},
         {"1.5", stop(S::sbOne5StopBits)},
         {"2", stop(S::sbTwoStopBits)}},
        {{"None", parity(P::prNone)},
         {"Odd", parity(P::prOdd)},
         {"Even", parity(P::prEven)},
         {"Mark", parity(P::prMark)},
         {"Space", parity(P::prSpace)}},
        {{"Hardware", FlowControl(TFlowControl::fcHardware)},
         {"Software", FlowControl(TFlowControl::fcSoftware)},
         {"None", FlowControl(TFlowControl::fcNone)},
         {"Custom", [](TComSettings&) {}}},
    };
    const char* const lists[] = {"cbBaudRate", "cbDataBits", "cbStopBits", "cbParity",
                                 "cbFlowControl"};
    for (std::size_t i = 0; i < std::size(lists); ++i) {
        for (const auto& [entry, expected] : entries[i]) {
            // The row name joins both parts, as in "cbDataBits 7", because an entry such as "None"
            // or "Custom" occurs in more than one list.
            QTest::addRow("%s %s", lists[i], qPrintable(entry)) << lists[i] << entry << expected;
        }
    }
}

void TComSetupFrmTest::everyEntryCarriesItsValue()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(TEdit, expected);

    TComSettings given;
    given.FlowControl.XonXoffIn = true; // a mix only "Custom" names: it must stay as it is
    TComSettings want = given;
    // Applied on top of the mixed flags. For Software that means XonXoffOut joins the XonXoffIn
    // already set; for a baud rate the mix has to survive untouched.
    expected(want);

    // The value comes from the entry itself, not from its place in the list.
    for (const bool reordered : {false, true}) {
        // A new dialog for each pass, so neither the sorting nor the choice of one pass can reach
        // the other.
        TComSetupFrm dialog{given};
        QComboBox* combo = List(&dialog, list);
        if (reordered) {
            // Moves the entries but keeps each one's data with it. Data bits become 8, 7, 6, 5, so
            // a dialog that worked from the index would read the first entry as five bits and
            // fail.
            combo->model()->sort(0, Qt::DescendingOrder);
        }
        // Looked up after the sorting, because the index of an entry differs between the two
        // passes.
        const int index = combo->findText(entry, Qt::MatchExactly);
        QVERIFY2(index >= 0, qPrintable(entry));
        combo->setCurrentIndex(index);
        QVERIFY2(dialog.settings() == want, reordered ? "reordered" : "as listed");
    }

    // Opened on the settings chosen, the list shows the entry again.
    TComSetupFrm again{want};
    // The way back: the value stored for an entry has to select that same entry when a dialog is
    // opened on it.
    QCOMPARE(List(&again, list)->currentText(), entry);
}

void TComSetupFrmTest::showSetupDialog_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("applied");

    QTest::newRow("OK") << "OK" << true;
    QTest::newRow("Enter picks OK") << "Enter" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("window closed") << "close" << false;
}

void TComSetupFrmTest::showSetupDialog()
{
    QFETCH(QString, how);
    QFETCH(bool, applied);

    TComPort port;
    TComSettings before;
    // A port that does not exist makes the two outcomes differ in one more field: OK clears the
    // name, while Cancel has to keep it.
    before.Port = QStringLiteral("/dev/nolvar-no-such-device");
    before.FlowControl.ControlDTR = TDTRFlowControl::dtrEnable; // never changed by the dialog
    port.setSettings(before);
    // Set up before ShowSetupDialog(), which blocks until the dialog is closed. Capturing by
    // reference works because the answer runs during that call, while this function's variables
    // are still alive.
    WhenModal([&](QWidget* dialog) {
        for (const auto& [name, entry] : TChoices{
                 {"cbBaudRate", "115200"}, {"cbParity", "Odd"}, {"cbFlowControl", "Software"}}) {
            QComboBox* list = List(dialog, name);
            // The choices are made in every row, also those that end in Cancel or a closed window,
            // so these rows prove that changes are thrown away.
            list->setCurrentIndex(list->findText(entry));
        }
        if (how == "OK") {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnOK")),
                              Qt::LeftButton);
        } else if (how == "Enter") {
            // The key goes to the dialog itself and not to a button, so it is the default button
            // that has to react.
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (how == "Cancel") {
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")),
                              Qt::LeftButton);
        } else {
            dialog->close();
        }
    });
    port.ShowSetupDialog();

    TComSettings after = before;
    if (applied) {
        after.Port.clear(); // not listed, so nothing was selected
        after.BaudRate = TBaudRate::br115200;
        after.Parity = TParityBits::prOdd;
        // Works on the flags from before, so the DTR setting made at the top is still part of what
        // is expected.
        ApplyFlowControl(after.FlowControl, TFlowControl::fcSoftware);
    }
    QVERIFY(port.settings() == after);
    QVERIFY(!port.Connected()); // the dialog never opens the port
}

QTEST_MAIN(TComSetupFrmTest)
#include "tst_comsetupfrm.moc"
