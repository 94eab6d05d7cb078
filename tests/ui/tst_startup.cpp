// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the setup dialog, the forced baud rate, a failed open reported before the main
// window, the dark style and the error box.

#include "WindowTesting.h"
#include "widgets/DeviceText.h"
#include "widgets/ErrorBox.h"
#include "widgets/Style.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTest>

#include <termios.h>

using namespace nolvar;
using namespace nolvar::test;

namespace {

// The termios of the device's line, read through the master end: on Linux a pseudo-terminal's
// master reports the settings made on its slave. A failed tcgetattr leaves the zeroed struct,
// whose speed is not B9600, so the speed check in setupDialogThenOpen would fail.
termios lineSettings(const TPtyPair& device)
{
    termios settings{};
    tcgetattr(device.masterFd(), &settings);
    return settings;
}

} // namespace

// Qt Test runs these slots in the order declared. A slot ending in _data fills the table for its
// namesake, which then runs once per row.
class TStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void setupDialogThenOpen_data();
    void setupDialogThenOpen();
    void failedOpenIsReportedAndTheProgramGoesOn();
    void modelIsBoundEvenWhenTheOpenFails();
    void styleIsLookedUpByName();
    void errorBoxTitleAndText_data();
    void errorBoxTitleAndText();
    void textToTheDevice();
};

// Column list is the object name of a combo box in the setup dialog and entry the text to pick
// there; an empty list leaves the dialog as it opened.
void TStartupTest::setupDialogThenOpen_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("twoStopBits");

    QTest::newRow("OK") << ""
                        << "" << true << false;
    // A choice is made and then rejected; the port must open all the same, at 9600 baud with one
    // stop bit.
    QTest::newRow("Cancel") << "cbBaudRate"
                            << "115200" << false << false;
    QTest::newRow("115200 still gives 9600") << "cbBaudRate"
                                             << "115200" << true << false;
    // Unlike the baud rate, this choice must reach the line: CSTOPB is set while the speed stays
    // 9600.
    QTest::newRow("2 stop bits") << "cbStopBits"
                                 << "2" << true << true;
}

void TStartupTest::setupDialogThenOpen()
{
    QFETCH(QString, list);
    QFETCH(QString, entry);
    QFETCH(bool, ok);
    QFETCH(bool, twoStopBits);

    TPtyPair device;
    TForm37 form(QString::fromStdString(device.slavePath()));
    QString selectedPort;
    // Armed before FormCreate, because the modal dialog holds that call until it is answered. The
    // port name is only stored here and compared once the dialog has gone.
    whenModal<TComSetupFrm>([&](QWidget* dialog) {
        selectedPort = dialog->findChild<QComboBox*>(QStringLiteral("cbPort"))->currentText();
        if (!list.isEmpty()) {
            auto* combo = dialog->findChild<QComboBox*>(list);
            // findText gives -1 for an entry that is not in the list, which would clear the
            // selection instead of picking one.
            combo->setCurrentIndex(combo->findText(entry));
        }
        if (ok) {
            qobject_cast<QDialog*>(dialog)->accept();
        } else {
            qobject_cast<QDialog*>(dialog)->reject();
        }
    });
    form.FormCreate();

    QCOMPARE(selectedPort, QString::fromStdString(device.slavePath()));
    QVERIFY(comPort(form).Connected());
    QCOMPARE(comPort(form).settings().BaudRate, TBaudRate::br9600);
    // The port's own settings only say what was asked for; these flags show what arrived at the
    // terminal.
    const termios settings = lineSettings(device);
    QCOMPARE(cfgetospeed(&settings), speed_t(B9600));
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE((settings.c_cflag & CSTOPB) != 0, twoStopBits);
    QCOMPARE(settings.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(settings.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(settings.c_iflag & (IXON | IXOFF), tcflag_t(0));
}

void TStartupTest::failedOpenIsReportedAndTheProgramGoesOn()
{
    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // QVERIFY in a lambda leaves only the lambda. With any other kind of window, text would stay
    // empty and the comparison after FormCreate would fail.
    const auto answerErrorBox = [&](QWidget* modal) {
        // The setup dialog has gone; this is the error box.
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box != nullptr);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        box->accept();
    };
    // Two modal windows follow each other, so the handler for the error box is armed from within
    // the one for the setup dialog, after that has been accepted.
    whenModal<TComSetupFrm>([&](TComSetupFrm* setup) {
        acceptDialog(setup);
        whenModal<QMessageBox>(answerErrorBox);
    });
    // FormCreate throws EComPort when the open fails, as the next test shows; under Guarded this
    // becomes the error box answered above.
    Guarded([&] { form.FormCreate(); });

    QCOMPARE(text, QStringLiteral("Unable to open com port (Error: 2)"));
    // The expected title is derived from this test's own executable, so renaming the binary does
    // no harm; errorBoxTitleAndText checks the derivation itself.
    QCOMPARE(title, ApplicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!comPort(form).Connected());
}

void TStartupTest::modelIsBoundEvenWhenTheOpenFails()
{
    TForm37 form(QStringLiteral("/dev/nolvar-no-such-device"));
    whenModal<TComSetupFrm>(acceptDialog);
    // Called without Guarded, so that the exception gets as far as the test.
    QVERIFY_THROWS_EXCEPTION(EComPort, form.FormCreate());
    // No port is open, so the line is handed straight to the pipeline. UCMAX counts tenths of a
    // volt: 125 shows as 12.50 V, while the capacity voltage stays at 0.000 V, no ADC line having
    // come.
    form.Pipeline().Receive("UCMAX 125\r\n", TReceiveClock::now());
    // The display follows within a frame.
    QTRY_COMPARE(form.findChild<QLabel*>(QStringLiteral("lbCapacity"))->text(),
                 QStringLiteral("capacity voltage      :   0.000 V (UC max : 12.50 V)"));
}

void TStartupTest::styleIsLookedUpByName()
{
    // The odd capitals show that case does not matter in the lookup. Lightness runs from 0 to 255,
    // so the bounds below ask for a dark window with light text without fixing exact colours.
    QVERIFY(TrySetStyle(QStringLiteral("windows10 DARK")));
    QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
    QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 80);
    QVERIFY(QApplication::palette().color(QPalette::WindowText).lightness() > 200);

    QString text;
    // An unknown name makes TrySetStyle show a modal box before it returns false, so the answer
    // has to be armed first.
    whenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        box->close();
    });
    QVERIFY(!TrySetStyle(QStringLiteral("Aqua Light")));
    QCOMPARE(text, QStringLiteral("Stil 'Aqua Light' nicht gefunden"));
}

void TStartupTest::errorBoxTitleAndText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain name") << "/usr/bin/nolvar"
                                << "nolvar"
                                << "WriteFile function failed (Error: 5)"
                                << "WriteFile function failed (Error: 5)";
    // The title is the file name up to its first full stop, with the first letter kept and the
    // rest in lower case: NOLVAR.Tar.gz gives Nolvar. The message ends in a letter, so it gains a
    // full stop.
    QTest::newRow("capitals and extension") << "/opt/NOLVAR.Tar.gz"
                                            << "Nolvar"
                                            << "No code"
                                            << "No code.";
    QTest::newRow("ends in a full stop") << "Nolvar"
                                         << "Nolvar"
                                         << "Done."
                                         << "Done.";
    // A full stop is added only after a character whose code is above that of '.' (0x2E): '!' is
    // 0x21 and stays as it is, like the ')' (0x29) of the first row.
    QTest::newRow("ends below the full stop") << "x"
                                              << "x"
                                              << "Fail!"
                                              << "Fail!";
}

void TStartupTest::errorBoxTitleAndText()
{
    QFETCH(QString, input);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, shown);

    QCOMPARE(ApplicationTitle(input), title);
    QCOMPARE(ErrorBoxText(message), shown);
}

void TStartupTest::textToTheDevice()
{
    QCOMPARE(ToDeviceText(QStringLiteral("950")), std::string("950"));
    // One Latin-1 byte per character, where UTF-8 would need two for the degree sign. The literal
    // is split because C is a hex digit and would otherwise be read as part of the escape; the
    // same goes for the 5 below.
    QCOMPARE(ToDeviceText(QStringLiteral("\u00b0C")), std::string("\xb0"
                                                                  "C"));
    // Beyond Latin-1 becomes a control character, never '?'.
    QCOMPARE(ToDeviceText(QStringLiteral("9\u20ac5")), std::string("9\x1a"
                                                                   "5"));
    QCOMPARE(FromDeviceText(std::string("T\xb0")), QStringLiteral("T\u00b0"));
}

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TStartupTest)
#include "tst_startup.moc"
