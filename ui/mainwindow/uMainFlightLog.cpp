// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's "log" menu: recording the flight and replaying a flight log.

#include "log/FlightRecorder.h"
#include "log/FlightReplay.h"
#include "mainwindow/uMain.h"
#include "serial/ComPort.h"
#include "ui_uMain.h"
#include "widgets/ErrorBox.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace nolvar {

namespace {

// What the operator is asked before a replay ends the live session, whatever state the link
// is in (open, lost, or waiting for its device to come back).
QString ReplayQuestion(bool recording)
{
    // The inserted sentence brings its own leading space, so the question is spaced correctly with
    // it and without it.
    return QStringLiteral("A replay closes the link to the device: no command can reach it, and "
                          "it is not opened again, until nolvar is started again.%1 Replay the "
                          "flight log?")
        .arg(recording ? QStringLiteral(" Recording stops.") : QString());
}

} // namespace

void TForm37::addLogMenu()
{
    QMenu* log = ui->MainMenu1->addMenu(QStringLiteral("log"));
    log->setObjectName(QStringLiteral("log1"));
    const std::tuple<const char*, QString, void (TForm37::*)()> items[] = {
        {"startrecording1", QStringLiteral("start recording"), &TForm37::startrecording1Click},
        {"stoprecording1", QStringLiteral("stop recording"), &TForm37::stoprecording1Click},
        {"openflightlog1", QStringLiteral("open flight log..."), &TForm37::openflightlog1Click},
    };
    // Each slot copies its handler, because the table is gone once this function returns; the
    // names become the object names by which the actions can be found.
    for (const auto& [name, caption, handler] : items) {
        QAction* action = log->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this,
                GuardedSlot([this, handler = handler] { (this->*handler)(); }));
    }
}

// The folder is passed on at this call, so setRecordFolder has to come before it. If the port then
// fails to open, FormCreate cancels the waiting start.
void TForm37::RecordWhenOpened()
{
    FRecorder->StartWhenOpened(FRecordFolder);
}

// Asks the operator nothing, unlike openflightlog1Click: a caller ends a live session simply by
// naming a readable log.
bool TForm37::ReplayFlightLog(const QString& path, QString* failure)
{
    QString why;
    std::optional<TReplayLog> log = ReadReplayLog(path, why);
    if (!log) {
        // The reason is optional for the caller, so it is collected in a local string and copied
        // only when wanted.
        if (failure != nullptr) {
            *failure = why;
        }
        return false;
    }
    StartReplay(std::move(*log));
    return true;
}

bool TForm37::LiveSession() const noexcept
{
    // False as soon as a replay has started, so opening another log after that asks no question. A
    // port waiting to reopen counts as live, because a replay would end that wait too.
    return !FReplaying &&
           (ComPort1->Connected() || ComPort1->Reopening() || FRecorder->Recording());
}

void TForm37::StartReplay(TReplayLog log)
{
    // Read before anything changes: setting FReplaying and closing the port would each make it
    // false.
    const bool linkWasLive = !FReplaying && (ComPort1->Connected() || ComPort1->Reopening());
    // The recording is ended while the port is still open, with its own reason, and new ones are
    // refused before the first replayed line enters the pipeline.
    FRecorder->Stop("replay");
    FRecorder->SetRefusal(QStringLiteral("recording: not during a replay"));
    // Set before the signal goes out, so a slot that asks Replaying() already gets true.
    FReplaying = true;
    ComPort1->Close();
    // A second replay finds no live link, so neither the message nor the signal is repeated.
    if (linkWasLive) {
        showLinkState(QStringLiteral("link closed for the replay"));
        emit liveLinkClosed(QStringLiteral("replay"));
    }
    bindDisplay();
    FPipeline.Reset();
    // The flight starts from the built-in texts, not from what the live link showed last.
    auto fresh = std::make_shared<TReceivedLine>();
    // Taken after Reset, which is what makes these the starting texts.
    fresh->texts = FPipeline.Texts();
    FNewestLine = std::move(fresh);
    // Going through the pacer also settles a request still pending from the live link: when it
    // fires, it reads FNewestLine and finds this line. PipelineNewLine is not involved, so the
    // line age is not restarted.
    FDisplayPacer.Request();
    // Comes last, when the display is bound and the pipeline reset, so that no replayed line is
    // missed or wiped.
    FReplay->Play(std::move(log), FReplaySpeed);
}

void TForm37::startrecording1Click()
{
    // A second click leaves the running recording as it is instead of starting another.
    if (!FRecorder->Recording()) {
        FRecorder->Start(FRecordFolder);
    }
}

void TForm37::stoprecording1Click()
{
    FRecorder->Stop();
}

void TForm37::openflightlog1Click()
{
    QFileDialog dialog(this, QStringLiteral("open flight log"), FRecordFolder,
                       QStringLiteral("flight logs (*.nolvarlog);;all files (*)"));
    dialog.setObjectName(QStringLiteral("OpenFlightLog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    // Read first: a file that cannot be played changes nothing, and asks nothing.
    QString failure;
    std::optional<TReplayLog> log = ReadReplayLog(dialog.selectedFiles().front(), failure);
    if (!log) {
        // Thrown for the guarded slot around this handler. The text is put into the local 8-bit
        // encoding, the same one FormCreate assumes when it reads an exception's message.
        throw std::runtime_error(failure.toLocal8Bit().toStdString());
    }
    if (LiveSession()) {
        QMessageBox question(QMessageBox::Question, QStringLiteral("open flight log"),
                             ReplayQuestion(FRecorder->Recording()),
                             QMessageBox::Yes | QMessageBox::No, this);
        question.setObjectName(QStringLiteral("ReplayQuestion"));
        // With No as the default, pressing Enter by habit keeps the live session; Escape counts as
        // No as well.
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes) {
            return;
        }
    }
    // Plays the log read before the question, so a change to the file in the meantime has no
    // effect.
    StartReplay(std::move(*log));
}

} // namespace nolvar
