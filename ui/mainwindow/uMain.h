// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReceivePipeline.h"
#include "device/Protocol.h"
#include "flight/Flight.h"
#include "flight/LineAge.h"
#include "mainwindow/FittedLabel.h"
#include "mainwindow/FramePacer.h"
#include "mainwindow/StatusIndicators.h"
#include "watch/FlightWatch.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QTimer;

namespace Ui {
class TForm37;
}

namespace nolvar {

class TAlarmAnnouncer;
class TAlarmsWindow;
class TComDataPacket;
class TComPort;
class TFlightRecorder;
class TFlightReplay;
class TNolvarconfigForm;
class TPlotWindow;
struct TReplayLog;

// The main window: the device's power supply, barometer and timers on the left, the last
// 20 received lines on the right, the timers' flags in the status bar, and the operator's
// commands in the menu. It owns the port and the receive pipeline (which holds the line
// splitter and the one TCutter), and shows the texts of the pipeline's newest line paced by
// the load (TFramePacer): a lone line at once, lines that arrive within one frame together,
// as the newest of them.
//
// After the timers' four panels, the status bar's indicators (TStatusIndicators) tell the
// state of the link, the time since the last line and what the additions do.
//
// The "log" menu records the flight (TFlightRecorder) and replays a flight log through the
// same pipeline (TFlightReplay); the indicators "RecordState" and "ReplayState" say what
// they do. A replay closes the port for good: during and after it no command can reach any
// device, and the menu items behave as with no link.
class TForm37 : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the controls and the port components (the port closed, named portName).
    // clock measures the time since the last line (the status bar's "LineAge").
    explicit TForm37(const QString& portName, QWidget* parent = nullptr,
                     TLineAge::TClock clock = &std::chrono::steady_clock::now);
    ~TForm37() override; // closes the port before the controls go

    // Binds the display to the receive pipeline, shows the port setup dialog, sets the line
    // end, forces 9600 baud and opens the port. Throws what the port throws on a failed
    // open, which the link's indicator then names; the display is bound whatever happens
    // after that.
    void FormCreate();

    // Ends the program as closing the window does, from wherever it is: every event loop
    // ends, so an open dialog closes unanswered, and a setup dialog then opens no port. For
    // the termination signals.
    void EndSession();
    // EndSession was called: the program is ending.
    bool SessionEnded() const noexcept { return FSessionEnded; }

    // The configuration window that "show" opens; it must outlive this window's use of it.
    void setConfigForm(TNolvarconfigForm* form) noexcept { FConfigForm = form; }

    // Every received line goes through here; subscribe to hear of each one.
    TReceivePipeline& Pipeline() noexcept { return FPipeline; }
    // The flight values worked out from every line, once for everyone.
    TFlight& Flight() noexcept { return FFlight; }
    // The predictions and alarms of the flight.
    TFlightWatch& Watch() noexcept { return FWatch; }
    // The alarms window that "view" / "alarms" shows.
    TAlarmsWindow& AlarmsWindow() const noexcept { return *FAlarmsWindow; }
    // What plays an alarm's sound (the system's bell unless set), and the least time
    // between two sounds of alarms left unacknowledged (30 s unless set).
    void setAlarmSound(std::function<void()> sound, int repeatMs = 30000);

    // The serial port, for its signals (link lost and restored, commands written).
    const TComPort& Port() const noexcept { return *ComPort1; }
    // The status bar's indicators after the timers' panels.
    TStatusIndicators& Indicators() const noexcept { return *FIndicators; }
    // The plots window that "view" / "plots" shows; it collects the flight from the start.
    TPlotWindow& PlotWindow() const noexcept { return *FPlotWindow; }
    // The folder that "start recording" records into (the default: the user's data folder).
    void setRecordFolder(const QString& folder) { FRecordFolder = folder; }
    // Starts recording into the record folder as soon as the port opens.
    void RecordWhenOpened();
    // The pace of replays: recorded pace times speed, 0 as fast as possible.
    void setReplaySpeed(double speed) noexcept { FReplaySpeed = speed; }
    // Reads a flight log and, when it can be played, ends any recording, closes the port,
    // starts the display afresh and plays the log into it at the replay speed. Returns false
    // with failure saying why when the file cannot be played; then nothing changes, a replay
    // that plays included. Binds the display as FormCreate does, so it may stand in for
    // FormCreate.
    bool ReplayFlightLog(const QString& path, QString* failure = nullptr);
    // A flight log has been played since: what the pipeline carries is no live flight.
    bool Replaying() const noexcept { return FReplaying; }

signals:
    // A replay closed the live link (open, or waiting for its device): the station no longer
    // follows the flight. reason: "replay".
    void liveLinkClosed(const QString& reason);

private:
    // Menu handlers.
    void show1Click();
    void savetimersetup1Click();
    void starttimer1Click();
    void resettimer1Click();
    void loadBatterieon1Click();
    void loadBatteryoff1Click();
    void discharge1Click();
    void fireascentcutter1Click();
    void firedescentcutter1Click();
    void setpreasurelevel1Click();
    void plots1Click();
    void startrecording1Click();
    void stoprecording1Click();
    void openflightlog1Click();
    void alarmsettings1Click();

    void bindDisplay();
    void addLogMenu();
    void addWatchMenu(QMenu* view);
    void bindWatch();
    void showAlarmState();
    // The port is open or waits for its device, or a recording runs: a replay would end
    // something live.
    bool LiveSession() const noexcept;
    void StartReplay(TReplayLog log);

    void PipelineNewLine(const TReceivedLinePtr& line);
    void ShowTexts(const TTelemetryTexts& texts);
    void sendPlainCommand(TPlainCommand command);
    void showLinkState(const QString& message, TTone tone = TTone::Normal);
    void showLineAge();

    std::unique_ptr<Ui::TForm37> ui;
    std::vector<TFittedLabel> FValueLabels; // in the order of LabelTexts
    std::array<QLabel*, 4> FStatusPanels{};
    TStatusIndicators* FIndicators = nullptr;
    QTimer* FLineAgeTimer = nullptr;
    TLineAge FLineAge;
    long long FShownAgeSeconds = -1; // what the line age indicator says; -1: nothing yet
    TReceivePipeline FPipeline;
    TFlight FFlight{FPipeline}; // the pipeline's first listener
    TFlightWatch FWatch{FFlight};
    TReceivedLinePtr FNewestLine;                 // the line the display shows next
    TFramePacer FDisplayPacer;                    // shows FNewestLine, a stream once a frame
    std::unique_ptr<TPlotWindow> FPlotWindow;     // after FFlight: it unsubscribes first
    std::unique_ptr<TAlarmsWindow> FAlarmsWindow; // after FWatch, as well
    TAlarmAnnouncer* FAnnouncer = nullptr;
    QAction* FAcknowledge = nullptr;
    QTimer* FWatchTick = nullptr;
    TComPort* ComPort1 = nullptr;
    TComDataPacket* ComDataPacket1 = nullptr;
    TNolvarconfigForm* FConfigForm = nullptr;
    TFlightRecorder* FRecorder = nullptr;
    TFlightReplay* FReplay = nullptr;
    QString FRecordFolder;
    double FReplaySpeed = 1.0;
    bool FDisplayBound = false;
    bool FReplaying = false;
    bool FSessionEnded = false;
};

} // namespace nolvar
