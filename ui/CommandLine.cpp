// SPDX-FileCopyrightText: Nolvar developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "log/FlightRecorder.h"
#include "serial/ComPortSettings.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace nolvar {

namespace {

// Every option of the program, declared once for --help and for reading.
struct TOptionSet
{
    // The default value makes parser.value(port) give DefaultPortName() when --port is absent, so
    // read() needs no case for it.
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
    QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("Record a flight log from the moment the port opens, into DIR "
                       "(without DIR: $XDG_DATA_HOME/nolvar/flights, by default "
                       "~/.local/share/nolvar/flights)."),
        QStringLiteral("DIR")};
    QCommandLineOption replay{
        QStringLiteral("replay"),
        QStringLiteral("Replay a flight log in the window instead of opening a port."),
        QStringLiteral("LOG")};
    // The default "1" passes through the same conversion in read() as a typed value, so a missing
    // --speed gives 1.0.
    QCommandLineOption speed{
        QStringLiteral("speed"),
        QStringLiteral("Replay at the recorded pace times N; 0 as fast as possible."),
        QStringLiteral("N"), QStringLiteral("1")};

    void addTo(QCommandLineParser& parser) const
    {
        // An option left out of this list is unknown to the parser: --help does not show it and
        // typing it is an error.
        parser.addOptions(
            {port, mqtt, mqttCaFile, mqttTopic, mqttPasswordFile, plots, record, replay, speed});
    }

    // Throws EMqttSetting for MQTT options that cannot be used, std::invalid_argument for
    // flight log options that cannot.
    TProgramOptions read(const QCommandLineParser& parser) const
    {
        TProgramOptions options;
        options.port = parser.value(port);

        TMqttOptions given;
        given.url = parser.value(mqtt).toStdString();
        given.caFile = parser.value(mqttCaFile).toStdString();
        given.topicPrefix = parser.value(mqttTopic).toStdString();
        given.passwordFile = parser.value(mqttPasswordFile).toStdString();
        // isSet tells an empty --mqtt= from a missing option: the first still goes to
        // MqttSettingsFrom, the second leaves options.mqtt without a value.
        if (parser.isSet(mqtt)) {
            options.mqtt = MqttSettingsFrom(given, std::getenv("NOLVAR_MQTT_PASSWORD"),
                                            QSysInfo::machineHostName().toStdString(),
                                            QCoreApplication::applicationPid());
        } else if (parser.isSet(mqttCaFile) || parser.isSet(mqttTopic) ||
                   parser.isSet(mqttPasswordFile)) {
            // Without a broker URL these options would have no effect, so they are refused rather
            // than ignored.
            throw EMqttSetting("the --mqtt-... options need --mqtt URL");
        }
        options.plots = parser.isSet(plots);
        options.recordFolder = parser.value(record);
        // An unset shell variable (--record "$FLIGHTS") would record nothing, silently.
        if (parser.isSet(record) && options.recordFolder.isEmpty()) {
            throw std::invalid_argument("--record takes a folder, not an empty name (without a "
                                        "folder it records into the default one)");
        }
        options.replayLog = parser.value(replay);
        bool speedOk = false;
        options.replaySpeed = parser.value(speed).toDouble(&speedOk);
        if (!speedOk || !std::isfinite(options.replaySpeed) || options.replaySpeed < 0) {
            throw std::invalid_argument("--speed takes a number of 0 or more, not '" +
                                        parser.value(speed).toStdString() + "'");
        }
        // A replay is no flight: it is neither recorded again nor shared as one.
        for (const QCommandLineOption* live : {&record, &mqtt}) {
            if (parser.isSet(*live) && parser.isSet(replay)) {
                // The first name of each of these options is its long one, so the message reads
                // "--record and --replay cannot be used together".
                throw std::invalid_argument("--" + live->names().front().toStdString() +
                                            " and --replay cannot be used together");
            }
        }
        return options;
    }
};

// "--record" takes its folder only when one follows; a bare "--record" records into the
// default folder. QCommandLineParser knows no optional values, so the bare form is given
// its value here.
QStringList withRecordFolder(QStringList arguments)
{
    // Element 0 is the program's name. The size is read again on each pass because removeAt below
    // shortens the list.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // "--record=DIR" already carries its value, does not match here and passes unchanged.
        if (arguments[i] != QLatin1String("--record")) {
            continue;
        }
        // A word that starts with a dash counts as the next option, so a folder named -logs has to
        // be given as --record=-logs.
        const bool folderFollows =
            i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'));
        if (folderFollows) {
            // "--record logs --plots" becomes "--record=logs --plots". An empty folder name
            // becomes "--record=", whose empty value read() refuses.
            arguments[i] += QLatin1Char('=') + arguments[i + 1];
            arguments.removeAt(i + 1);
        } else {
            arguments[i] += QLatin1Char('=') + TFlightRecorder::DefaultFolder();
        }
    }
    return arguments;
}

// Called for the parser that reads the options and for the one that prints the help, so that both
// know the same options.
void describeProgram(QCommandLineParser& parser, const TOptionSet& options)
{
    // What --version shows: "nolvar <version>".
    QCoreApplication::setApplicationVersion(QStringLiteral(NOLVAR_VERSION));
    parser.setApplicationDescription(
        QStringLiteral("Ground station for a balloon cut-down device"));
    // This defines --help-all as well, which ParseProgramOptions asks for by name.
    parser.addHelpOption();
    parser.addVersionOption();
    options.addTo(parser);
}

// The program's name in its messages, as Qt names an application: its file name.
QString programName(const QStringList& arguments)
{
    // value(0) gives an empty string for an empty list, which then leads to the fallback name.
    const QString name = QFileInfo(arguments.value(0)).fileName();
    return name.isEmpty() ? QStringLiteral("nolvar") : name;
}

// Because it never returns, ParseProgramOptions can end in a catch block without a return value.
[[noreturn]] void refuse(const QStringList& arguments, const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(programName(arguments)),
                 qUtf8Printable(message));
    std::exit(EXIT_FAILURE);
}

// Prints what --help, --help-all or --version ask for and ends the program. The texts come
// from QCommandLineParser::process, which needs an application object: a QCoreApplication
// for the program's own options, a QApplication for Qt's window-system options as well; that
// one reads its own options and is given the rest (own empty).
template <typename Application>
[[noreturn]] void answer(const QStringList& arguments, QStringList own)
{
    // The application object refers to argc and argv for as long as it lives and wants writable
    // strings. bytes therefore owns copies of the arguments, argv points into them, and both are
    // declared before the application so that they outlive it.
    std::vector<QByteArray> bytes;
    std::vector<char*> argv;
    for (const QString& argument : arguments) {
        bytes.push_back(argument.toLocal8Bit());
    }
    for (QByteArray& argument : bytes) {
        argv.push_back(argument.data());
    }
    // As in main, argv ends with a null pointer that argc does not count.
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    const Application application(argc, argv.data());
    QCommandLineParser parser;
    const TOptionSet options;
    describeProgram(parser, options);
    // The arguments a QApplication leaves over come from the raw command line, so a bare --record
    // has to be given its value again; own has already been through withRecordFolder.
    parser.process(own.isEmpty() ? withRecordFolder(QCoreApplication::arguments()) : own);
    // process() ends the program itself after printing; this line keeps the promise of
    // [[noreturn]] should it come back.
    std::exit(EXIT_SUCCESS);
}

} // namespace

QStringList WithoutWindowSystemOptions(QStringList arguments)
{
    // QGuiApplication's, its X11 platform's and QApplication's own options.
    static const QStringList withValue =
        QStringLiteral("platform platformpluginpath platformtheme plugin qwindowgeometry "
                       "qwindowicon qwindowtitle session display geometry title icon name "
                       "visual style stylesheet")
            .split(u' ');
    static const QStringList alone = {"reverse", "testability", "widgetcount", "sync",
                                      "nograb",  "dograb",      "qdevel",      "qdebug"};
    // These carry their value in the same argument, as in -style=Fusion, so only the beginning is
    // compared and only one argument goes.
    static const QStringList joined = {"style=", "stylesheet=", "qmljsdebugger="};
    // The header has no increment: after a removal the next argument has moved to position i and
    // must be examined there.
    for (qsizetype i = 1; i < arguments.size();) {
        // A view into arguments[i], not a copy, so it must not be used once that argument is
        // removed.
        QStringView name(arguments[i]);
        if (!name.startsWith(u'-') || name == u"-" || name == u"--") {
            ++i;
            continue;
        }
        // Cuts one dash or two, so -platform and --platform are both looked up as "platform".
        name = name.mid(name.startsWith(u"--") ? 2 : 1);
        const auto startsName = [name](const QString& prefix) { return name.startsWith(prefix); };
        if (withValue.contains(name)) {
            // Removes the option and its value. The minimum keeps the count inside the list when
            // the option stands last: with 4 arguments and i = 3 it removes 1.
            arguments.remove(i, std::min<qsizetype>(2, arguments.size() - i));
        } else if (alone.contains(name) || std::any_of(joined.begin(), joined.end(), startsName)) {
            arguments.removeAt(i);
        } else {
            ++i;
        }
    }
    return arguments;
}

TProgramOptions ParseProgramOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    const TOptionSet options;
    describeProgram(parser, options);
    const QStringList own = withRecordFolder(WithoutWindowSystemOptions(arguments));
    // parse() only reports an error, where process() would print it and exit by itself, so the
    // message can go out through refuse().
    if (!parser.parse(own)) {
        refuse(arguments, parser.errorText());
    }
    // Tested before --help, so that giving both lists Qt's options too. The unfiltered arguments
    // are passed on because QApplication must find its own options, such as -platform, among them.
    if (parser.isSet(QStringLiteral("help-all"))) {
        answer<QApplication>(arguments, QStringList());
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        answer<QCoreApplication>(arguments, own);
    }
    // Help and version have been answered by now, so "--help --speed x" still prints the help. The
    // values are checked only here, and an exception from the check becomes a message and a
    // failure status.
    try {
        return options.read(parser);
    } catch (const std::exception& error) {
        refuse(arguments, QString::fromLocal8Bit(error.what()));
    }
}

TProgramOptions ReadProgramOptions(int argc, char* argv[])
{
    // argv is only read, so QApplication still finds its own options there afterwards.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return ParseProgramOptions(arguments);
}

} // namespace nolvar
