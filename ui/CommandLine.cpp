// SPDX-FileCopyrightText: Nolvar developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "ComPortSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace nolvar {

namespace {

// Every option of the program, declared once for --help and for reading.
struct TOptionSet
{
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Serial device the setup dialog starts with."),
                            QStringLiteral("NAME"), DefaultPortName()};

    void addTo(QCommandLineParser& parser) const { parser.addOptions({port}); }

    TProgramOptions read(const QCommandLineParser& parser) const
    {
        TProgramOptions options;
        options.port = parser.value(port);
        return options;
    }
};

void describeProgram(QCommandLineParser& parser, const TOptionSet& options)
{
    // What --version shows: "nolvar <version>".
    QCoreApplication::setApplicationVersion(QStringLiteral(NOLVAR_VERSION));
    parser.setApplicationDescription(
        QStringLiteral("Ground station for a balloon cut-down device"));
    parser.addHelpOption();
    parser.addVersionOption();
    options.addTo(parser);
}

} // namespace

bool IsInformationRequest(const QStringList& arguments)
{
    QCommandLineParser parser;
    const TOptionSet options;
    describeProgram(parser, options);
    if (!parser.parse(arguments)) {
        return false;
    }
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"));
}

void AnswerInformationRequest(int& argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    if (!IsInformationRequest(arguments)) {
        return;
    }
    const QCoreApplication console(argc, argv);
    ParseProgramOptions(QCoreApplication::arguments());
}

TProgramOptions ParseProgramOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    const TOptionSet options;
    describeProgram(parser, options);
    parser.process(arguments);
    return options.read(parser);
}

} // namespace nolvar
