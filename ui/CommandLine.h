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

// True when the arguments (program name first) ask for --help or --version and hold
// nothing but the program's own options. Qt's window-system arguments (-platform, -style,
// -reverse, ...) are known only to QApplication: a command line that holds one is not such
// a request, and is answered once QApplication has taken its arguments out.
bool IsInformationRequest(const QStringList& arguments);

// Answers --help and --version before the window system starts, so that they work without
// a display: when IsInformationRequest holds, prints the text on standard output and ends
// the program with status 0; otherwise returns and changes nothing. Call it first in main,
// before any QCoreApplication exists.
void AnswerInformationRequest(int& argc, char* argv[]);

// Reads the options from the arguments (program name first; QApplication::arguments(),
// without Qt's own). Needs an application object. Answers --help, --help-all and
// --version as above; an unknown option, a missing value, MQTT options that cannot be used
// (MqttSettingsFrom's errors, --mqtt-... without --mqtt), a --speed below 0 or not a number,
// and --replay with --record or --mqtt end the program with status 1 after a message on
// standard error.
TProgramOptions ParseProgramOptions(const QStringList& arguments);

} // namespace nolvar
