// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"
#include "ProcessMemory.h"
#include "TerminationSignals.h"
#include "device/Locale.h"
#include "mainwindow/uConfigForm.h"
#include "mainwindow/uMain.h"
#include "plots/PlotWindow.h"
#include "share/MqttSharing.h"
#include "widgets/ErrorBox.h"
#include "widgets/Style.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    nolvar::KeepLargeBlocksMapped();
    // Before the window system: --help, --version and a refused option need no display.
    nolvar::TProgramOptions options = nolvar::ReadProgramOptions(argc, argv);
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.nolvar.Nolvar"));

    nolvar::LoadWindowFonts();
    nolvar::TrySetStyle(QString::fromLatin1(nolvar::kDarkStyleName));
    nolvar::TakeDecimalSeparatorFromLocale();

    nolvar::TForm37 Form37(options.port);
    // A shutdown, Ctrl+C or a closed terminal end the program as closing the window does.
    nolvar::TTerminationSignals termination;
    QObject::connect(&termination, &nolvar::TTerminationSignals::received, &Form37,
                     &nolvar::TForm37::EndSession);
    // Sharing starts before the setup dialog, so the team sees the station come online.
    std::unique_ptr<nolvar::TMqttSharing> sharing;
    if (options.mqtt) {
        nolvar::Guarded([&] {
            sharing = std::make_unique<nolvar::TMqttSharing>(Form37, std::move(*options.mqtt));
        });
    }
    Form37.setReplaySpeed(options.replaySpeed);
    if (!options.recordFolder.isEmpty()) {
        Form37.setRecordFolder(options.recordFolder);
        Form37.RecordWhenOpened();
    }
    if (!options.replayLog.isEmpty()) {
        QString failure;
        if (!Form37.ReplayFlightLog(options.replayLog, &failure)) {
            std::fprintf(stderr, "nolvar: %s\n", qUtf8Printable(failure));
            return 1;
        }
    } else {
        nolvar::Guarded([&] { Form37.FormCreate(); });
    }
    if (Form37.SessionEnded()) {
        return 0; // during the setup dialog: the windows go as after the loop
    }
    nolvar::TNolvarconfigForm NolvarconfigForm;
    Form37.setConfigForm(&NolvarconfigForm);

    Form37.show();
    if (options.plots) {
        Form37.PlotWindow().show();
    }
    return QApplication::exec();
}
