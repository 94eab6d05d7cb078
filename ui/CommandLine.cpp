// SPDX-FileCopyrightText: Nolvar developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "ComPortSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

#include <cstdio>
#include <cstdlib>

namespace nolvar {

namespace {

// Every option of the program, declared once for --help and for reading.
struct TOptionSet
{
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Serial device the setup dialog starts with."),
                            QStringLiteral("NAME"), DefaultPortName()};
    QCommandLineOption mqtt{
        QStringLiteral("mqtt"),
        QStringLiteral("Share the flight through the MQTT broker at URL: "
                       "mqtt://[user@]host[:port], or mqtts://... for TLS. The password comes "
                       "from the environment variable NOLVAR_MQTT_PASSWORD or from "
                       "--mqtt-password-file, never from the command line."),
        QStringLiteral("URL")};
    QCommandLineOption mqttCaFile{
        QStringLiteral("mqtt-cafile"),
        QStringLiteral("CA certificates of an mqtts:// broker (default: the system's)."),
        QStringLiteral("FILE")};
    QCommandLineOption mqttTopic{
        QStringLiteral("mqtt-topic"),
        QStringLiteral("Topic prefix to publish under (default: nolvar/<host name>)."),
        QStringLiteral("PREFIX")};
    QCommandLineOption mqttPasswordFile{
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("File whose first line is the MQTT password."), QStringLiteral("FILE")};

    QCommandLineOption plots{QStringLiteral("plots"),
                             QStringLiteral("Open the plots window at start.")};

    void addTo(QCommandLineParser& parser) const
    {
        parser.addOptions({port, mqtt, mqttCaFile, mqttTopic, mqttPasswordFile, plots});
    }

    // Throws EMqttSetting for MQTT options that cannot be used.
    TProgramOptions read(const QCommandLineParser& parser) const
    {
        TProgramOptions options;
        options.port = parser.value(port);

        TMqttOptions given;
        given.url = parser.value(mqtt).toStdString();
        given.caFile = parser.value(mqttCaFile).toStdString();
        given.topicPrefix = parser.value(mqttTopic).toStdString();
        given.passwordFile = parser.value(mqttPasswordFile).toStdString();
        if (parser.isSet(mqtt)) {
            options.mqtt = MqttSettingsFrom(given, std::getenv("NOLVAR_MQTT_PASSWORD"),
                                            QSysInfo::machineHostName().toStdString(),
                                            QCoreApplication::applicationPid());
        } else if (parser.isSet(mqttCaFile) || parser.isSet(mqttTopic) ||
                   parser.isSet(mqttPasswordFile)) {
            throw EMqttSetting("the --mqtt-... options need --mqtt URL");
        }
        options.plots = parser.isSet(plots);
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
    try {
        return options.read(parser);
    } catch (const EMqttSetting& error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     error.what());
        std::exit(EXIT_FAILURE);
    }
}

} // namespace nolvar
