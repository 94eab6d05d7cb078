// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/uConfigForm.h"

#include "device/Protocol.h"
#include "device/SysUtils.h"
#include "serial/ComPort.h"
#include "ui_uConfigForm.h"
#include "widgets/DeviceText.h"
#include "widgets/ErrorBox.h"
#include "widgets/EventLoop.h"
#include "widgets/KeyPress.h"

#include <QLabel>

namespace nolvar {

namespace {

// The designed client area is 407 pixels high, which hides the charging-voltage and
// descent-pressure edits below it; the window is made tall enough to show them.
constexpr int kClientWidth = 346;
constexpr int kClientHeight = 538;
// Five steps of 50 ms make a pause of at least 250 ms. Cutting it up lets events be handled every
// 50 ms, where one long sleep would freeze the window.
constexpr int kPauseSteps = 5;
constexpr int kPauseStepMs = 50;

QFont tahoma(int pixelSize)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    return font;
}

// Only the ASCII digits count; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar key)
{
    return key >= u'0' && key <= u'9';
}

// Control keys reach the key handlers as characters too, so backspace needs its own exception
// beside the digits.
constexpr char16_t kBackspace = 8;
constexpr char16_t kEnter = 13;

} // namespace

TNolvarconfigForm::TNolvarconfigForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TNolvarconfigForm>())
{
    ui->setupUi(this);
    // Keeps this window out of Qt's count of windows that hold the program open: while it is still
    // shown, closing the last other window can end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFont(tahoma(11));

    for (QWidget* widget :
         {static_cast<QWidget*>(ui->GroupBox1), static_cast<QWidget*>(ui->GroupBox2)}) {
        widget->setFont(tahoma(16));
    }
    for (QLabel* label : {ui->Label2, ui->Label5, ui->Label4}) {
        label->setFont(tahoma(13));
    }
    ui->Button1->setFont(tahoma(11));
    ui->Label1->setFont(tahoma(11));
    ui->Label6->setFont(tahoma(11));
    for (QLineEdit* edit : {ui->edLadespannung, ui->Edit1}) {
        edit->setFont(tahoma(16));
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Text, QColor(0x00, 0x80, 0x80));
        edit->setPalette(palette);
    }
    // Runs after the fonts are set, because a label's size follows from its font; sized earlier,
    // the larger texts would be cut off.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
    setFixedSize(kClientWidth, kClientHeight);

    connect(ui->Button1, &QPushButton::clicked, this, GuardedSlot([this] { Button1Click(); }));
    SetOnKeyPress(ui->EditAscTime, [this](QChar& key) { EditAscTimeKeyPress(key); });
    SetOnKeyPress(ui->edLadespannung, [this](QChar& key) { edLadespannungKeyPress(key); });
    SetOnKeyPress(ui->Edit1, [this](QChar& key) { Edit1KeyPress(key); });
}

TNolvarconfigForm::~TNolvarconfigForm() = default;

// A missing port and a closed one are treated alike: the line is dropped and the caller is not
// told. Exceptions from the write pass through to the handlers, which swallow them.
void TNolvarconfigForm::writeIfConnected(const std::string& line)
{
    if (FComport != nullptr && FComport->Connected()) {
        FComport->WriteStr(line);
    }
}

void TNolvarconfigForm::Button1Click()
{
    // Without a port there is no check and no pause. With a port that is set but closed, the whole
    // sequence runs and writeIfConnected drops both lines.
    if (FComport == nullptr) {
        return;
    }
    try {
        // StrToInt is called only for its exception; the numbers are discarded and the texts are
        // sent. All three fields are checked before the first write, so a bad descent field also
        // holds back SET_ASC.
        StrToInt(ToDeviceText(ui->EditAscTime->text()));
        StrToInt(ToDeviceText(ui->EditDescenttime->text()));
        StrToInt(ToDeviceText(ui->EditPressure->text()));

        writeIfConnected(SetAscLine(ui->cbAscentTimerEnable->isChecked(),
                                    ToDeviceText(ui->EditAscTime->text())));

        for (int step = 0; step < kPauseSteps; ++step) {
            Sleep(kPauseStepMs);
            ProcessMessages();
        }

        // The edits may have changed during the pause: what goes out is checked again.
        const std::string time = ToDeviceText(ui->EditDescenttime->text());
        const std::string pressure = ToDeviceText(ui->EditPressure->text());
        // Both copies are taken after the last ProcessMessages, so the text checked here is
        // exactly the text sent.
        StrToInt(time);
        StrToInt(pressure);
        writeIfConnected(SetDscLine(ui->cbDescentTimerEnable->isChecked(),
                                    ui->cbDescentTimerCheckPressure->isChecked(), time, pressure));
    } catch (const std::exception&) {
        // Sends from this window fail silently.
    }
}

// A key is refused by replacing it with the null character. This judges single keys only; whether
// the whole text is a number is decided by StrToInt in Button1Click.
void TNolvarconfigForm::EditAscTimeKeyPress(QChar& Key)
{
    if (!isDigit(Key) && Key != kBackspace) {
        Key = QChar();
    }
}

void TNolvarconfigForm::edLadespannungKeyPress(QChar& Key)
{
    if (Key == kEnter) {
        try {
            const std::int32_t millivolts = StrToInt(ToDeviceText(ui->edLadespannung->text()));
            // Integer division drops whatever is below a full hundred: 4250 goes out as 42, and 99
            // as 0.
            writeIfConnected(UlpLine(millivolts / 100));
        } catch (const std::exception&) {
            // Sends from this window fail silently.
        }
        // Leaves before the digit filter, which would otherwise clear Enter as a key that is no
        // digit. The same holds in Edit1KeyPress.
        return;
    }
    if (!isDigit(Key) && Key != kBackspace) {
        Key = QChar();
    }
}

void TNolvarconfigForm::Edit1KeyPress(QChar& Key)
{
    if (Key == kEnter) {
        try {
            // Here the line is built from the parsed number, whereas the main window's menu
            // command builds it from the typed text after the same check.
            writeIfConnected(SetPressureLine(StrToInt(ToDeviceText(ui->Edit1->text()))));
        } catch (const std::exception&) {
            // Sends from this window fail silently.
        }
        return;
    }
    if (!isDigit(Key) && Key != kBackspace) {
        Key = QChar();
    }
}

} // namespace nolvar
