#pragma once

#include "Protocol.h"
#include "TelemetryView.h"
#include "uNolvar.h"

#include <QMainWindow>

#include <array>
#include <memory>
#include <string>

class QLabel;

namespace Ui {
class TForm37;
}

namespace nolvar {

class TComDataPacket;
class TComPort;
class TNolvarconfigForm;

// The main window: the device's power supply, barometer and timers on the left, the last
// 20 received lines on the right, the timers' flags in the status bar, and the operator's
// commands in the menu. It owns the port, its line splitter and the one TCutter.
class TForm37 : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the controls and the port components (the port closed, named portName).
    explicit TForm37(const QString& portName, QWidget* parent = nullptr);
    ~TForm37() override; // closes the port before the controls go

    // Creates the model and binds its events, shows the port setup dialog, sets the line
    // end, forces 9600 baud and opens the port. Throws what the port throws on a failed
    // open; the model exists and is bound whatever happens after that.
    void FormCreate();

    // The configuration window that "show" opens; it must outlive this window's use of it.
    void setConfigForm(TNolvarconfigForm* form) noexcept { FConfigForm = form; }

    TComPort* ComPort1 = nullptr;
    TComDataPacket* ComDataPacket1 = nullptr;

    // The model; null until FormCreate.
    TCutter* Cutter() const noexcept { return FCutter.get(); }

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

private:
    void CutterNewComData(const std::string& aData);
    void CutterNewTimerEvent(const std::string& kennung, const TTimerRec& aTimer);
    void ComDataPacket1Packet(const std::string& str);
    void sendPlainCommand(TPlainCommand command);
    void showLinkState(const QString& message);

    std::unique_ptr<Ui::TForm37> ui;
    std::array<QLabel*, 4> FStatusPanels{};
    QLabel* FLinkState = nullptr;
    std::unique_ptr<TCutter> FCutter;
    TTelemetryView FView;
    TNolvarconfigForm* FConfigForm = nullptr;
};

} // namespace nolvar
