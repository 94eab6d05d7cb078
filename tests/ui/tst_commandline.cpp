// SPDX-FileCopyrightText: Nolvar developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The program's options: Qt's window-system options passed over, what the options give, and
// the program itself answering --help and --version and refusing options it cannot use, all
// without a display.

#include "CommandLine.h"
#include "log/FlightRecorder.h"
#include "serial/ComPortSettings.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTest>

using namespace nolvar;

class TCommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void windowSystemOptions_data();
    void windowSystemOptions();
    void port_data();
    void port();
    void mqtt_data();
    void mqtt();
    void flightLog_data();
    void flightLog();
    void program_data();
    void program();
};

void TCommandLineTest::windowSystemOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("own");

    QTest::newRow("none") << QStringList{"--port", "/dev/ttyUSB0"}
                          << QStringList{"--port", "/dev/ttyUSB0"};
    QTest::newRow("with a value") << QStringList{"-platform", "offscreen", "--plots"}
                                  << QStringList{"--plots"};
    QTest::newRow("two dashes") << QStringList{"--platform", "offscreen", "--plots"}
                                << QStringList{"--plots"};
    // Qt's own options are no bundles of one-letter options: "-reverse" holds a "v".
    QTest::newRow("alone") << QStringList{"-reverse", "--version"} << QStringList{"--version"};
    QTest::newRow("value joined") << QStringList{"-style=fusion", "-h"} << QStringList{"-h"};
    QTest::newRow("value missing at the end")
        << QStringList{"--plots", "-display"} << QStringList{"--plots"};
    QTest::newRow("ours that look alike") << QStringList{"--plotsx", "-platformx", "--", "-"}
                                          << QStringList{"--plotsx", "-platformx", "--", "-"};
}

void TCommandLineTest::windowSystemOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, own);

    QCOMPARE(WithoutWindowSystemOptions(QStringList{"nolvar"} + arguments),
             QStringList{"nolvar"} + own);
}

void TCommandLineTest::port_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port");

    QTest::newRow("default") << QStringList{} << DefaultPortName();
    QTest::newRow("--port NAME") << QStringList{"--port", "/dev/ttyUSB0"}
                                 << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("--port=NAME") << QStringList{"--port=/dev/ttyACM1"}
                                 << QStringLiteral("/dev/ttyACM1");
    QTest::newRow("last one counts")
        << QStringList{"--port", "/dev/a", "--port", "/dev/b"} << QStringLiteral("/dev/b");
}

void TCommandLineTest::port()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, port);

    arguments.prepend(QStringLiteral("nolvar"));
    QCOMPARE(ParseProgramOptions(arguments).port, port);
}

void TCommandLineTest::mqtt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("broker"); // empty: no sharing
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("password");

    QTest::newRow("without --mqtt") << QStringList{} << ""
                                    << "" << false;
    QTest::newRow("--mqtt URL") << QStringList{"--mqtt", "mqtt://localhost"}
                                << "mqtt://localhost:1883"
                                << "nolvar/" + QSysInfo::machineHostName() << false;
    QTest::newRow("TLS, a user and a prefix")
        << QStringList{"--mqtt", "mqtts://ops@broker", "--mqtt-topic", "team/7/"}
        << "mqtts://ops@broker:8883"
        << "team/7" << true;
}

void TCommandLineTest::mqtt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, broker);
    QFETCH(QString, prefix);
    QFETCH(bool, password);

    qputenv("NOLVAR_MQTT_PASSWORD", "from the environment");
    const auto unset = qScopeGuard([] { qunsetenv("NOLVAR_MQTT_PASSWORD"); });
    arguments.prepend(QStringLiteral("nolvar"));
    const TProgramOptions options = ParseProgramOptions(arguments);
    QCOMPARE(options.mqtt.has_value(), !broker.isEmpty());
    if (options.mqtt) {
        QCOMPARE(QString::fromStdString(MqttUrlText(options.mqtt->url)), broker);
        QCOMPARE(QString::fromStdString(options.mqtt->topicPrefix), prefix);
        // Only for a user: the environment's password may be meant for another broker.
        QCOMPARE(options.mqtt->password == "from the environment", password);
    }
}

void TCommandLineTest::flightLog_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("recordFolder");
    QTest::addColumn<QString>("replayLog");
    QTest::addColumn<double>("speed");

    const QString standard = TFlightRecorder::DefaultFolder();
    QTest::newRow("neither") << QStringList{} << ""
                             << "" << 1.0;
    QTest::newRow("--record") << QStringList{"--record"} << standard << "" << 1.0;
    QTest::newRow("--record before another option")
        << QStringList{"--record", "--port", "/dev/ttyUSB0"} << standard << "" << 1.0;
    QTest::newRow("--record DIR") << QStringList{"--record", "/srv/flights"} << "/srv/flights"
                                  << "" << 1.0;
    QTest::newRow("--record=DIR") << QStringList{"--record=/srv/flights"} << "/srv/flights"
                                  << "" << 1.0;
    QTest::newRow("--replay LOG --speed 0")
        << QStringList{"--replay", "a.nolvarlog", "--speed", "0"} << ""
        << "a.nolvarlog" << 0.0;
    QTest::newRow("--speed 2.5") << QStringList{"--speed", "2.5"} << ""
                                 << "" << 2.5;
}

void TCommandLineTest::flightLog()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, recordFolder);
    QFETCH(QString, replayLog);
    QFETCH(double, speed);

    arguments.prepend(QStringLiteral("nolvar"));
    const TProgramOptions options = ParseProgramOptions(arguments);
    QCOMPARE(options.recordFolder, recordFolder);
    QCOMPARE(options.replayLog, replayLog);
    QCOMPARE(options.replaySpeed, speed);
}

void TCommandLineTest::program_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // expected in standard output, or error when exitCode != 0

    QTest::newRow("--version") << QStringList{"--version"} << false << 0
                               << QStringLiteral("nolvar " NOLVAR_VERSION "\n");
    QTest::newRow("--help") << QStringList{"--help"} << false << 0
                            << QStringLiteral("  --port <NAME>  ");
    QTest::newRow("--help lists --version")
        << QStringList{"-h"} << false << 0 << QStringLiteral("  -v, --version  ");
    // Every refusal comes before the window system starts: over SSH, without a display.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << false << 1
                                    << QStringLiteral("nolvar: Unknown option 'bogus'.\n");
    QTest::newRow("unknown option beside a window-system option")
        << QStringList{"-platform", "offscreen", "--bogus"} << false << 1
        << QStringLiteral("nolvar: Unknown option 'bogus'.\n");
    QTest::newRow("missing value")
        << QStringList{"--port"} << false << 1 << QStringLiteral("Missing value after '--port'.");
    QTest::newRow("MQTT: another scheme")
        << QStringList{"--mqtt", "tcp://localhost"} << false << 1
        << QStringLiteral("nolvar: the broker address must start with mqtt:// or mqtts://, "
                          "not tcp://\n");
    QTest::newRow("MQTT: a password in the address")
        << QStringList{"--mqtt", "mqtt://ops:hunter2@localhost"} << false << 1
        << QStringLiteral("nolvar: no password in the broker address: give it in the "
                          "environment variable NOLVAR_MQTT_PASSWORD or in a file named by "
                          "--mqtt-password-file\n");
    QTest::newRow("MQTT: a password file without a user")
        << QStringList{"--mqtt", "mqtt://localhost", "--mqtt-password-file", "/nonexistent"}
        << false << 1
        << QStringLiteral("nolvar: a password file needs a user name in the broker address "
                          "(mqtt://user@host)\n");
    QTest::newRow("MQTT: a prefix without --mqtt")
        << QStringList{"--mqtt-topic", "team"} << false << 1
        << QStringLiteral("nolvar: the --mqtt-... options need --mqtt URL\n");
    QTest::newRow("--help lists the flight log's options")
        << QStringList{"--help"} << false << 0 << QStringLiteral("  --replay <LOG>  ");
    // Qt's "-reverse" is no bundle of one-letter options holding a "v".
    QTest::newRow("--version beside a window-system option")
        << QStringList{"-reverse", "--version"} << false << 0
        << QStringLiteral("nolvar " NOLVAR_VERSION "\n");
    QTest::newRow("negative speed")
        << QStringList{"--replay", "a.nolvarlog", "--speed", "-1"} << false << 1
        << QStringLiteral("nolvar: --speed takes a number of 0 or more, not '-1'\n");
    QTest::newRow("speed not a number")
        << QStringList{"--speed", "fast"} << false << 1
        << QStringLiteral("nolvar: --speed takes a number of 0 or more, not 'fast'\n");
    // An unset shell variable: --record "$FLIGHTS".
    QTest::newRow("record into an empty folder name")
        << QStringList{"--record", ""} << false << 1
        << QStringLiteral("nolvar: --record takes a folder, not an empty name (without a "
                          "folder it records into the default one)\n");
    QTest::newRow("record=, empty")
        << QStringList{"--record="} << false << 1
        << QStringLiteral("nolvar: --record takes a folder, not an empty name");
    QTest::newRow("record and replay")
        << QStringList{"--record", "--replay", "a.nolvarlog"} << false << 1
        << QStringLiteral("nolvar: --record and --replay cannot be used together\n");
    QTest::newRow("share and replay")
        << QStringList{"--mqtt", "mqtt://localhost", "--replay", "a.nolvarlog"} << false << 1
        << QStringLiteral("nolvar: --mqtt and --replay cannot be used together\n");
}

void TCommandLineTest::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, output);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    if (display) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(NOLVAR_PROGRAM), arguments);
    QVERIFY2(program.waitForFinished(30000), qPrintable(program.errorString()));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == exitCode, qPrintable(err));
    if (exitCode == 0) {
        QVERIFY2(out.contains(output), qPrintable(out));
    } else {
        QVERIFY2(err.contains(output), qPrintable(err));
    }
}

QTEST_GUILESS_MAIN(TCommandLineTest)
#include "tst_commandline.moc"
