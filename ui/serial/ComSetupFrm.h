// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ComPortSettings.h"

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class TComSetupFrm;
}

namespace nolvar {

// The port setup dialog: six lists (port, baud rate, data bits, stop bits, parity, flow
// control) showing a TComSettings; all but the port list come from the setting tables, each
// entry carrying its setting's value. It never touches a port: settings() hands back the
// settings given with the six choices applied, for the caller to store when the dialog was
// accepted.
class TComSetupFrm : public QDialog
{
    Q_OBJECT

public:
    // Fixed size, centred on the screen. The "Port" list holds the serial ports the system
    // enumerates, plus settings.Port when that device exists but is not enumerated (a pty,
    // a /dev/serial/by-id link), sorted by name as text; nothing is selected when
    // settings.Port is not listed.
    explicit TComSetupFrm(const TComSettings& settings, QWidget* parent = nullptr);
    ~TComSetupFrm() override;

    // The given settings with the six choices applied: an empty port name when no port is
    // selected; "Custom" flow control keeps the given flags, and DTR and DSR flow are never
    // changed.
    TComSettings settings() const;

    // The ports the "Port" list offers for the current port name `current`.
    static QStringList PortNames(const QString& current);

private:
    std::unique_ptr<Ui::TComSetupFrm> ui;
    TComSettings FSettings;
};

} // namespace nolvar
