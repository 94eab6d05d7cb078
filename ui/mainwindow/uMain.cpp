// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/uMain.h"

#include "device/SysUtils.h"
#include "device/TelemetryView.h"
#include "log/FlightRecorder.h"
#include "log/FlightReplay.h"
#include "mainwindow/CachedRowDelegate.h"
#include "mainwindow/uConfigForm.h"
#include "plots/PlotWindow.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"
#include "ui_uMain.h"
#include "watch/AlarmAnnouncer.h"
#include "watch/AlarmsWindow.h"
#include "widgets/DeviceText.h"
#include "widgets/ErrorBox.h"
#include "widgets/InputBox.h"
#include "widgets/MessageBeep.h"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QTime>
#include <QTimer>

namespace nolvar {

namespace {

constexpr int kClientWidth = 917;
constexpr int kClientHeight = 463;
constexpr int kStatusBarHeight = 19;
// One width for each entry of FStatusPanels, read with the same index, so the two arrays must keep
// the same length.
constexpr std::array<int, 4> kStatusPanelWidths = {230, 230, 50, 50};

QFont tahoma(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// Sets the text only when it differs, so a stream of lines with unchanged flags causes no work in
// the status bar.
void setPanelText(QLabel* panel, const std::string& text)
{
    const QString shown = FromDeviceText(text);
    if (panel->text() != shown) {
        // Fixed in width already; fixed at the height the status bar gave it as well, a new
        // text no longer has the window's layouts worked out again.
        if (panel->isVisible() && panel->minimumHeight() != panel->maximumHeight()) {
            // Happens once for each panel, since afterwards its minimum and maximum height are
            // equal. A panel not yet visible is left alone because its height may not be the
            // laid-out one yet.
            panel->setFixedHeight(panel->height());
        }
        panel->setText(shown);
    }
}

} // namespace

// The pacer's callback dereferences FNewestLine, which is null at first, so whoever calls
// FDisplayPacer.Request must have set a line before. PipelineNewLine and StartReplay both do. The
// clock is copied into FLineAge here because it is needed again at the end of the constructor.
TForm37::TForm37(const QString& portName, QWidget* parent, TLineAge::TClock clock)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm37>()), FLineAge(clock),
      FDisplayPacer([this] { Guarded([this] { ShowTexts(FNewestLine->texts); }); })
{
    ui->setupUi(this);
    setFont(tahoma(11));

    const QFont value = tahoma(13);
    const QFont heading = tahoma(16, true);
    for (QLabel* label : {ui->lbBattery, ui->lbCharging, ui->lbCapacity}) {
        label->setFont(value);
    }
    for (QLabel* label : {ui->Label1, ui->lbCharge, ui->lbBaroP, ui->lbBaroT, ui->lbAscentTimer,
                          ui->lbdescenttimer}) {
        label->setFont(heading);
    }
    for (QLabel* label : ui->Panel1->findChildren<QLabel*>()) {
        label->adjustSize();
    }
    // Labels never wrap and always show their whole text; they are found by the names the
    // texts are given under, in that order.
    for (const auto& [name, text] : LabelTexts(TTelemetryTexts{})) {
        auto* label = ui->Panel1->findChild<QLabel*>(
            QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        // A name that the form lacks stops a debug build here. ShowTexts later finds the labels by
        // position alone, so this list must be filled once and in the order of LabelTexts.
        Q_ASSERT(label != nullptr);
        FValueLabels.emplace_back(label);
    }
    ui->ListBox1->setFont(value);
    // A view does not take ownership of its delegate; making the list its parent is what frees it.
    ui->ListBox1->setItemDelegate(new TCachedRowDelegate(ui->ListBox1));

    ui->StatusBar1->setFixedHeight(kStatusBarHeight);
    for (std::size_t i = 0; i < FStatusPanels.size(); ++i) {
        auto* panel = new QLabel(ui->StatusBar1);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setTextFormat(Qt::PlainText);
        panel->setFixedWidth(kStatusPanelWidths[i]);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        ui->StatusBar1->addWidget(panel);
        FStatusPanels[i] = panel;
    }
    FIndicators = new TStatusIndicators(ui->StatusBar1);
    // The stretch of 1 gives the indicators all the width that the four fixed panels leave over.
    ui->StatusBar1->addWidget(FIndicators, 1);
    FLineAgeTimer = new QTimer(this);
    // Single shot, because showLineAge works out a new delay each time. A repeating timer would
    // keep its own beat and drift away from the moments when the age reaches a full second.
    FLineAgeTimer->setSingleShot(true);
    connect(FLineAgeTimer, &QTimer::timeout, this, &TForm37::showLineAge);
    addLogMenu();

    // The 463 pixels cover the client area and the status bar, so 463 - 19 = 444 remain for the
    // controls. The menu bar's height is added on top of the 463 for the window itself.
    ui->ClientArea->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
    setFixedSize(kClientWidth, ui->MainMenu1->sizeHint().height() + kClientHeight);

    // Made before ComDataPacket1 and FRecorder, which are both handed this port.
    ComPort1 = new TComPort(this);
    ComPort1->setObjectName(QStringLiteral("ComPort1"));
    ComPort1->setPort(portName);
    ComDataPacket1 = new TComDataPacket(FPipeline, this);
    ComDataPacket1->setObjectName(QStringLiteral("ComDataPacket1"));
    ComDataPacket1->setComPort(ComPort1);

    connect(ComPort1, &TComPort::linkLost, this, [this](const QString& reason) {
        showLinkState(QStringLiteral("link lost: %1").arg(reason), TTone::Alert);
    });
    connect(ComPort1, &TComPort::linkRestored, this, [this] {
        showLinkState(QStringLiteral("link restored: %1").arg(ComPort1->settings().Port));
    });

    FRecordFolder = TFlightRecorder::DefaultFolder();
    FRecorder = new TFlightRecorder(FPipeline, *ComPort1, this);
    FRecorder->setObjectName(QStringLiteral("FlightRecorder"));
    connect(FRecorder, &TFlightRecorder::stateChanged, this, [this](const QString& state) {
        FIndicators->Show(TIndicator::RecordState, state, {},
                          FRecorder->Trouble() ? TTone::Alert : TTone::Normal);
    });
    FReplay = new TFlightReplay(FPipeline, this);
    FReplay->setObjectName(QStringLiteral("FlightReplay"));
    connect(FReplay, &TFlightReplay::stateChanged, this,
            [this](const QString& state, const QString& detail) {
                FIndicators->Show(TIndicator::ReplayState, state, detail);
            });
    bindWatch();

    const std::pair<QAction*, void (TForm37::*)()> handlers[] = {
        {ui->show1, &TForm37::show1Click},
        {ui->savetimersetup1, &TForm37::savetimersetup1Click},
        {ui->starttimer1, &TForm37::starttimer1Click},
        {ui->resettimer1, &TForm37::resettimer1Click},
        {ui->loadBatterieon1, &TForm37::loadBatterieon1Click},
        {ui->loadBatteryoff1, &TForm37::loadBatteryoff1Click},
        {ui->discharge1, &TForm37::discharge1Click},
        {ui->fireascentcutter1, &TForm37::fireascentcutter1Click},
        {ui->firedescentcutter1, &TForm37::firedescentcutter1Click},
        {ui->setpreasurelevel1, &TForm37::setpreasurelevel1Click},
    };
    // The table is local to the constructor, so each slot keeps its own copy of the member
    // pointer; a reference into the table would dangle by the time of the first click.
    for (const auto& [action, handler] : handlers) {
        connect(action, &QAction::triggered, this,
                GuardedSlot([this, handler = handler] { (this->*handler)(); }));
    }

    QMenu* view1 = menuBar()->addMenu(QStringLiteral("view"));
    view1->setObjectName(QStringLiteral("view1"));
    QAction* plots1 = view1->addAction(QStringLiteral("plots"));
    plots1->setObjectName(QStringLiteral("plots1"));
    connect(plots1, &QAction::triggered, this, GuardedSlot([this] { plots1Click(); }));
    addWatchMenu(view1);
    // The second and last use of clock, so it can be moved; any new use has to come before this
    // line. The plots thus measure time with the same clock as the line age.
    FPlotWindow = std::make_unique<TPlotWindow>(FFlight, this, std::move(clock));
    FPlotWindow->ShowPredictionsOf(FWatch);
}

TForm37::~TForm37()
{
    // Closed first, while the pipeline, the recorder and the controls all still exist.
    ComPort1->Close();
    // They listen to the pipeline and the watch, which go before the window's children do.
    delete FAnnouncer;
    // Deleting a child takes it off its parent's list, so the base class does not delete it a
    // second time.
    delete FReplay;
    delete FRecorder; // ends a recording: "program ended", synced
}

// FormCreate and StartReplay both come through here, in either order. The flag keeps it to one
// subscription; with a second one, PipelineNewLine would run twice for every line.
void TForm37::bindDisplay()
{
    if (!FDisplayBound) {
        FDisplayBound = true;
        FPipeline.SubscribeLines([this](const TReceivedLinePtr& line) { PipelineNewLine(line); });
    }
}

void TForm37::FormCreate()
{
    bindDisplay();
    // The dialog runs its own event loop, so EndSession can be called before this returns.
    ComPort1->ShowSetupDialog(this);
    if (FSessionEnded) {
        return; // ended while the dialog was open: nothing to open the port for
    }
    ComDataPacket1->setStopString("\r\n");
    // Set after the dialog, so that 9600 wins over a rate chosen there.
    ComPort1->setBaudRate(TBaudRate::br9600);
    try {
        ComPort1->Open();
    } catch (const EComPort& error) {
        // The error box says it once; the status bar goes on saying it, and nothing will be
        // recorded: nothing opens the port again.
        const QString port = ComPort1->settings().Port;
        FIndicators->Show(TIndicator::LinkState,
                          QStringLiteral("no link: %1: %2")
                              .arg(port.isEmpty() ? QStringLiteral("no port chosen") : port,
                                   QString::fromLocal8Bit(error.what())),
                          {}, TTone::Alert);
        // A start requested through RecordWhenOpened would otherwise go on waiting for an opening
        // that does not come.
        FRecorder->CancelStartWhenOpened(QStringLiteral("not recording: the port did not open"));
        // Passed on so that the caller learns of the failure as well; the indicator and the
        // recorder are already settled by then.
        throw;
    }
}

void TForm37::EndSession()
{
    // Set before the loops are told to end: FormCreate reads it as soon as the setup dialog
    // returns, to tell an ended session from an answered dialog.
    FSessionEnded = true;
    QCoreApplication::exit(0);
}

// Runs for every line and stays cheap: it restarts the age, keeps a pointer to the line and asks
// for a display. Of several lines that arrive before the pacer fires, only the last is shown,
// because each replaces FNewestLine.
void TForm37::PipelineNewLine(const TReceivedLinePtr& line)
{
    FLineAge.Heard();
    // At 0 the indicator is already right and its timer is running, so a fast stream skips this
    // call. The initial -1 lets the first line through, which starts the timer; after a silence
    // shown as 7 seconds, the next line sets it back to 0 at once.
    if (FShownAgeSeconds != 0) {
        showLineAge();
    }
    // Stored before the request, since the pacer may show a lone line immediately.
    FNewestLine = line;
    FDisplayPacer.Request();
}

void TForm37::ShowTexts(const TTelemetryTexts& texts)
{
    std::size_t label = 0;
    for (const auto& [name, text] : LabelTexts(texts)) {
        // Position ties each text to its label, which works because LabelTexts gives the same
        // order here as in the constructor.
        FValueLabels[label++].SetText(FromDeviceText(*text));
    }
    for (std::size_t i = 0; i < FStatusPanels.size(); ++i) {
        setPanelText(FStatusPanels[i], texts.StatusBar1[i]);
    }

    QListWidget* list = ui->ListBox1;
    const int count = static_cast<int>(texts.ListBox1.size());
    // Surplus rows go from the end, and the remaining ones are overwritten in place below. When a
    // full list A, B, C becomes B, C, D, three texts change and no item is created or removed.
    while (list->count() > count) {
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete list->takeItem(list->count() - 1);
    }
    int i = 0;
    for (const std::string& line : texts.ListBox1) {
        const QString shown = FromDeviceText(line);
        if (i >= list->count()) {
            list->addItem(shown);
        } else if (list->item(i)->text() != shown) {
            list->item(i)->setText(shown);
        }
        ++i;
    }
}

void TForm37::showLinkState(const QString& message, TTone tone)
{
    // The time tells the operator how long ago it happened; the text stays until the next
    // change of the link.
    FIndicators->Show(
        TIndicator::LinkState,
        QStringLiteral("%1 (%2)").arg(message, QTime::currentTime().toString(u"HH:mm:ss")), {},
        tone);
}

void TForm37::showLineAge()
{
    const auto age = FLineAge.Age();
    // Nothing has been heard yet: the indicator stays empty and the timer unstarted until
    // PipelineNewLine calls again.
    if (!age) {
        return;
    }
    // Cuts to whole seconds: an age of 1999 ms still counts as 1.
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(*age).count();
    if (seconds != FShownAgeSeconds) {
        FShownAgeSeconds = seconds;
        FIndicators->Show(TIndicator::LineAge, QString::fromStdString(LineAgeText(*age)), {},
                          FLineAge.Stale() ? TTone::Alert : TTone::Normal);
    }
    // Wakes once a second, when the text is due to change; a line in between only makes it
    // wake early and find nothing to do.
    if (!FLineAgeTimer->isActive()) {
        // Waits for the next full second: at an age of 3250 ms the delay is 750 ms, at exactly
        // 4000 ms it is 1000 ms. The result lies between 1 and 1000, so the timer cannot spin with
        // a delay of zero.
        FLineAgeTimer->start(static_cast<int>(1000 - age->count() % 1000));
    }
}

// The common way out for the menu's commands without a value. With the port closed, as after the
// start of a replay, the click does nothing and says nothing; an exception from the write goes up
// to the guarded slot.
void TForm37::sendPlainCommand(TPlainCommand command)
{
    if (!ComPort1->Connected()) {
        return;
    }
    ComPort1->WriteStr(CommandLine(command));
}

void TForm37::show1Click()
{
    // Null until setConfigForm has been called; the menu item then has no effect.
    if (FConfigForm == nullptr) {
        return;
    }
    // The port is handed over before the window appears, so its handlers have something to write
    // to from the first key on.
    FConfigForm->setCom(ComPort1);
    FConfigForm->show();
    // Showing a window that is already open does not bring it forward; raising and activating it
    // does.
    FConfigForm->raise();
    FConfigForm->activateWindow();
}

void TForm37::savetimersetup1Click()
{
    sendPlainCommand(TPlainCommand::SaveTimer);
}

void TForm37::starttimer1Click()
{
    sendPlainCommand(TPlainCommand::StartTimer);
}

void TForm37::resettimer1Click()
{
    sendPlainCommand(TPlainCommand::ResetAll);
}

void TForm37::loadBatterieon1Click()
{
    sendPlainCommand(TPlainCommand::LoadBatOn);
}

void TForm37::loadBatteryoff1Click()
{
    sendPlainCommand(TPlainCommand::LoadBatOff);
}

void TForm37::discharge1Click()
{
    sendPlainCommand(TPlainCommand::Discharge);
}

void TForm37::fireascentcutter1Click()
{
    sendPlainCommand(TPlainCommand::FireAscent);
}

void TForm37::firedescentcutter1Click()
{
    sendPlainCommand(TPlainCommand::FireDescent);
}

void TForm37::plots1Click()
{
    FPlotWindow->show();
    FPlotWindow->raise();
    FPlotWindow->activateWindow();
}

void TForm37::setpreasurelevel1Click()
{
    if (!ComPort1->Connected()) {
        return;
    }
    // This text is both the preset answer and the mark for cancelling, so confirming the box
    // unchanged or typing -1 also ends without sending.
    const QString kCancelled = QStringLiteral("-1");
    const QString typed = InputBox(QStringLiteral("set new preasure level "),
                                   QStringLiteral("preasure [hPa]: "), kCancelled);
    if (typed == kCancelled) {
        return;
    }
    // Declared outside the try block so that the write can stand after it: only a bad number ends
    // in the beep, while a failed write leaves this handler as an exception.
    std::string line;
    try {
        const std::string text = ToDeviceText(typed);
        // Called only to reject what is not a number; the line is then built from the text as
        // typed.
        StrToInt(text);
        line = SetPressureLine(text);
    } catch (const std::exception&) {
        MessageBeep();
        return;
    }
    // A failed write is shown in the error box, as for every other command: a beep alone
    // would leave the operator believing the level was set.
    ComPort1->WriteStr(line);
}

} // namespace nolvar
