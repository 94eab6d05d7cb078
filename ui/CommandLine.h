// SPDX-FileCopyrightText: Nolvar developers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program's command line. Every option the program takes is declared once, in
// CommandLine.cpp (TOptionSet): --help lists it, ParseProgramOptions reads it into
// TProgramOptions. To add an option, add a field here and its declaration and reading there.

#include "MqttSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nolvar {

// What the command line asks of the program. Without options every field keeps the value
// that gives the program's usual start.
struct TProgramOptions
{
    QString port; // --port NAME: the serial device the setup dialog starts with
    // --mqtt URL, with --mqtt-cafile FILE, --mqtt-topic PREFIX, --mqtt-password-file FILE
    // and the environment's NOLVAR_MQTT_PASSWORD: the broker to share the flight through;
    // none without --mqtt.
    std::optional<TMqttSettings> mqtt;
    bool plots = false; // --plots: the plots window opens at start
    // --record [DIR]: record a flight log from the moment the port opens, into DIR or, for
    // a bare --record, the default folder (TFlightRecorder::DefaultFolder); empty: no recording
    QString recordFolder;
    QString replayLog;        // --replay LOG: replay this flight log instead of opening a port
    double replaySpeed = 1.0; // --speed N: replays at the recorded pace times N; 0 at once
};

// The arguments without Qt's own window-system options (-platform NAME, -style=NAME,
// -reverse, ... with one dash or two), which QApplication takes out when it starts: the
// program's options are read before it does, so that reading them needs no display.
QStringList WithoutWindowSystemOptions(QStringList arguments);

// Reads the options from the arguments (program name first), leaving out Qt's window-system
// options, without an application object and before the window system starts, so that no
// answer needs a display. --help and --version print their text on standard output and end
// the program with status 0 (--help-all, which lists Qt's options too, starts the window
// system to do so). An unknown option, a missing value, MQTT options that cannot be used
// (MqttSettingsFrom's errors, --mqtt-... without --mqtt), a --speed below 0 or not a number,
// an empty --record folder, and --replay with --record or --mqtt end the program with
// status 1 after a message on standard error.
TProgramOptions ParseProgramOptions(const QStringList& arguments);

// ParseProgramOptions for main's arguments. Call it first in main, before QApplication,
// which takes Qt's own options out of argc and argv afterwards.
TProgramOptions ReadProgramOptions(int argc, char* argv[]);

} // namespace nolvar
