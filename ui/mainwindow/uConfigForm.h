// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TNolvarconfigForm;
}

namespace nolvar {

class TComPort;

// The configuration window: sends the timer configuration ("SET_ASC", a quarter of a
// second's pause, "SET_DSC") on "set config", the capacitor charging voltage ("ULP") on
// Enter in edLadespannung and the descent pressure ("SETPRESSURE") on Enter in Edit1.
// Errors in these sends are dropped silently. Closing the window only hides it.
class TNolvarconfigForm : public QWidget
{
    Q_OBJECT

public:
    explicit TNolvarconfigForm(QWidget* parent = nullptr);
    ~TNolvarconfigForm() override;

    // The port to write to; not owned, never opened or closed here.
    TComPort* com() const noexcept { return FComport; }
    void setCom(TComPort* port) noexcept { FComport = port; }

    void Button1Click();
    void EditAscTimeKeyPress(QChar& Key);
    void edLadespannungKeyPress(QChar& Key);
    void Edit1KeyPress(QChar& Key);

private:
    void writeIfConnected(const std::string& line);

    std::unique_ptr<Ui::TNolvarconfigForm> ui;
    TComPort* FComport = nullptr;
};

} // namespace nolvar
