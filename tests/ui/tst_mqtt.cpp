// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing the flight over MQTT: the real window on a pseudo-terminal device publishing to a
// real mosquitto broker on loopback, followed by subscribers as the team would follow it;
// and the real program, killed, leaving its last will.

#include "FlightLogTesting.h"
#include "MosquittoBroker.h"
#include "MqttFollower.h"
#include "WindowTesting.h"
#include "share/MqttSharing.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

TMqttSettings settingsFor(const TMosquittoBroker& broker, const std::string& prefix)
{
    static int clients = 0;
    TMqttSettings settings;
    settings.url = ParseMqttUrl(broker.url());
    settings.topicPrefix = prefix;
    settings.clientId = "tst-mqtt-" + std::to_string(::getpid()) + "-" + std::to_string(++clients);
    return settings;
}

// The window on a device plugged in under a link, sharing its flight from the start, as
// the program starts it with --mqtt.
struct TSharedWindow
{
    TTempDir dir;
    const std::string path = dir.file("cutter");
    std::unique_ptr<TPtyPair> device = PlugIn(path);
    TForm37 form{QString::fromStdString(path)};
    std::unique_ptr<TMqttSharing> sharing;

    explicit TSharedWindow(TMqttSettings settings)
    {
        sharing = std::make_unique<TMqttSharing>(form, std::move(settings));
        whenModal(acceptDialog);
        form.FormCreate();
    }

    QString mqttState() const { return labelText(form, QStringLiteral("MqttState")); }

    void unplug()
    {
        device->closeMaster();
        std::filesystem::remove(path);
    }
    void replug() { device = PlugIn(path); }
};

QJsonObject json(const std::string& payload)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qWarning("not a JSON object: %s", payload.c_str());
    }
    return document.object();
}

QList<QJsonObject> jsonPayloads(const TMqttFollower& follower, const std::string& topic)
{
    QList<QJsonObject> objects;
    for (const std::string& payload : follower.payloads(topic)) {
        objects << json(payload);
    }
    return objects;
}

// Nanoseconds this thread has waited for a processor while ready to run (the scheduler's
// own count); 0 where the system does not keep it.
qint64 RunQueueWaitNs()
{
    std::ifstream stats("/proc/thread-self/schedstat");
    long long onCpu = 0;
    long long waiting = 0;
    return (stats >> onCpu >> waiting) ? waiting : 0;
}

// How late the window thread's event loop runs a 5 ms timer: the longest delay since the
// last reset beyond the timer's own interval, as measured and without the time the thread
// waited for a processor. The machine is shared, and a thread that was ready to run but
// had no processor was not held up by the program: only the second figure says whether
// something in the program blocked the loop.
class TLoopLatency
{
public:
    TLoopLatency()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(kTickMs);
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] {
            const qint64 nowNs = FClock.nsecsElapsed();
            const qint64 waitNs = RunQueueWaitNs();
            const qint64 lateNs = nowNs - FLastNs - kTickMs * 1000000;
            FMaxLateMs = std::max(FMaxLateMs, lateNs / 1000000);
            FMaxBlockedMs = std::max(FMaxBlockedMs, (lateNs - (waitNs - FLastWaitNs)) / 1000000);
            FLastNs = nowNs;
            FLastWaitNs = waitNs;
        });
        FClock.start();
        reset();
        FTimer.start();
    }
    void reset()
    {
        FLastNs = FClock.nsecsElapsed();
        FLastWaitNs = RunQueueWaitNs();
        FMaxLateMs = 0;
        FMaxBlockedMs = 0;
    }
    qint64 maxLateMs() const noexcept { return FMaxLateMs; }
    qint64 maxBlockedMs() const noexcept { return FMaxBlockedMs; }

private:
    static constexpr qint64 kTickMs = 5;
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLastNs = 0;
    qint64 FLastWaitNs = 0;
    qint64 FMaxLateMs = 0;
    qint64 FMaxBlockedMs = 0;
};

// The cutter sending one supply line every 10 ms.
class TLineFeeder
{
public:
    explicit TLineFeeder(TPtyPair& device)
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this, &device] {
            device.write("ADC " + std::to_string(1000 + FSent++ % 100) + " 2000 3000\r\n");
        });
        FTimer.start();
    }
    int sent() const noexcept { return FSent; }

private:
    QTimer FTimer;
    int FSent = 0;
};

QString programOutput(QProcess& process)
{
    return QString::fromLocal8Bit(process.readAllStandardError() + process.readAllStandardOutput());
}

} // namespace

class TMqttTest : public QObject
{
    Q_OBJECT

private slots:
    void everyTopicCarriesItsPayloads();
    void brokerOutageNeitherStallsTheWindowNorLosesCommands();
    void tlsAndLogin_data();
    void tlsAndLogin();
    void lastWillWhenTheProgramIsKilled();
    void terminatedDuringTheSetupDialog();
    void replayIsNotShared();
    void replayClosingTheLinkIsTold();

private:
    std::unique_ptr<TTempDir> FTlsDir;
    std::unique_ptr<TTestCertificates> FCertificates;
    std::unique_ptr<TMosquittoBroker> FTlsBroker;
};

void TMqttTest::everyTopicCarriesItsPayloads()
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), "gs/#");
    TSharedWindow window(settingsFor(broker, "gs"));
    QTRY_COMPARE(window.mqttState(), QStringLiteral("mqtt: connected"));

    window.device->write("ADC 1000 2000 3000\r\nBARO 101325 2345 101300\r\n"
                         "AscTimer 1 1 0 90000 180 0\r\nUCMAX 125\r\nFireAscent done\r\n"
                         "T=\xb0"
                         "C\r\n");
    QTRY_COMPARE(follower.payloads("gs/line").size(), std::size_t(6));
    trigger(window.form, "fireascentcutter1");
    QCOMPARE(window.device->readCount(11, 2s), std::string("FIREascent\r"));
    window.unplug();
    QTRY_VERIFY(!comPort(window.form).Connected());
    QVERIFY_THROWS_EXCEPTION(EComPort, comPort(window.form).WriteStr("DISCHARGE\r"));
    window.replug();
    QTRY_COMPARE_WITH_TIMEOUT(follower.payloads("gs/status").size(), std::size_t(3), 5000);
    QTRY_COMPARE(follower.payloads("gs/command").size(), std::size_t(2));

    const QList<QJsonObject> lines = jsonPayloads(follower, "gs/line");
    const QStringList texts = {
        "ADC 1000 2000 3000", "BARO 101325 2345 101300", "AscTimer 1 1 0 90000 180 0",
        "UCMAX 125",          "FireAscent done",         QStringLiteral("T=°C")};
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i]["line"].toInt(), i + 1);
        QCOMPARE(lines[i]["text"].toString(), texts[i]);
        QCOMPARE(lines[i]["decoded"].toBool(), i < 4);
    }

    // Telemetry for the decoded lines only, each with the state after it.
    const QList<QJsonObject> telemetry = jsonPayloads(follower, "gs/telemetry");
    QCOMPARE(telemetry.size(), 4);
    QCOMPARE(telemetry[0]["kind"].toString(), QStringLiteral("supply"));
    QCOMPARE(telemetry[0]["batteryVolts"].toDouble(), (1000 - 180) * 10.024 / 4096);
    QCOMPARE(telemetry[0]["pressureHpa"].toDouble(), 0.0);
    const QJsonObject last = telemetry[3];
    QCOMPARE(last["line"].toInt(), 4);
    QCOMPARE(last["kind"].toString(), QStringLiteral("cutoffVoltage"));
    QCOMPARE(last["ucMaxVolts"].toDouble(), 12.5);
    QCOMPARE(last["pressureHpa"].toDouble(), 1013.25);
    QCOMPARE(last["filteredPressureHpa"].toDouble(), 1013.0);
    QCOMPARE(last["temperatureCelsius"].toDouble(), 23.45);
    QCOMPARE(last["ascentTimer"]["enabled"].toBool(), true);
    QCOMPARE(last["ascentTimer"]["pressureHpa"].toDouble(), 900.0);
    QCOMPARE(last["ascentTimer"]["minutes"].toInt(), 180);
    // The flight values: no altitude before the barometer's line, sea level after it.
    QVERIFY(telemetry[0]["flight"]["altitudeMetres"].isNull());
    QVERIFY(std::abs(last["flight"]["altitudeMetres"].toDouble(-1)) < 0.01);
    QCOMPARE(last["flight"]["phase"].toString(), QStringLiteral("on ground"));
    const QDateTime sent = QDateTime::fromString(last["time"].toString(), Qt::ISODateWithMs);
    QVERIFY2(std::abs(sent.msecsTo(QDateTime::currentDateTimeUtc())) < 10000,
             qPrintable(last["time"].toString()));

    const QList<QJsonObject> commands = jsonPayloads(follower, "gs/command");
    QCOMPARE(commands[0]["command"].toString(), QStringLiteral("FIREascent"));
    QCOMPARE(commands[0]["outcome"].toString(), QStringLiteral("written"));
    QCOMPARE(commands[1]["command"].toString(), QStringLiteral("DISCHARGE"));
    QCOMPARE(commands[1]["outcome"].toString(), QStringLiteral("failed"));
    QCOMPARE(commands[1]["error"].toString(),
             QStringLiteral("WriteFile function failed (Error: 9)"));

    const std::vector<std::string> status = follower.payloads("gs/status");
    QCOMPARE(status[0], std::string("online"));
    QCOMPARE(json(status[1])["event"].toString(), QStringLiteral("link lost"));
    QVERIFY(json(status[1])["reason"].toString().startsWith(QString::fromStdString(window.path)));
    QCOMPARE(json(status[2])["event"].toString(), QStringLiteral("link restored"));
    QCOMPARE(json(status[2])["port"].toString(), QString::fromStdString(window.path));

    // A follower who joins now sees the last state at once: the last telemetry and "online".
    TMqttFollower late(broker.port(), "gs/#");
    QVERIFY(late.waitFor([](const auto& messages) { return messages.size() >= 2; }, 5s));
    QTest::qWait(100);
    const std::vector<TFollowedMessage> retained = late.messages();
    QCOMPARE(retained.size(), std::size_t(2));
    for (const TFollowedMessage& message : retained) {
        QVERIFY(message.retained);
    }
    QCOMPARE(late.payloads("gs/telemetry"),
             std::vector<std::string>{follower.payloads("gs/telemetry").back()});
    QCOMPARE(late.payloads("gs/status"), std::vector<std::string>{"online"});
}

void TMqttTest::brokerOutageNeitherStallsTheWindowNorLosesCommands()
{
    TMosquittoBroker broker;
    TMqttSettings settings = settingsFor(broker, "gs");
    settings.queueCapacity = 50; // so that the outage drops telemetry
    TSharedWindow window(settings);
    QTRY_COMPARE(window.mqttState(), QStringLiteral("mqtt: connected"));
    std::uint64_t handled = 0;
    window.form.Pipeline().SubscribeLines([&](const TReceivedLinePtr&) { ++handled; });
    TLineFeeder feeder(*window.device);
    QTest::qWait(200);

    broker.kill();
    TLoopLatency latency;
    QTRY_COMPARE(window.mqttState().left(20), QStringLiteral("mqtt: lost, retrying"));
    const std::uint64_t handledAtLoss = handled;
    const int sentAtLoss = feeder.sent();
    trigger(window.form, "discharge1");
    QTest::qWait(1500);
    const int sentInOutage = feeder.sent() - sentAtLoss;
    const qint64 outageLateMs = latency.maxLateMs();
    const qint64 outageBlockedMs = latency.maxBlockedMs();
    const std::uint64_t handledInOutage = handled - handledAtLoss;
    QVERIFY2(window.mqttState().startsWith(QStringLiteral("mqtt: lost, retrying (")) &&
                 window.mqttState().endsWith(QStringLiteral(" dropped)")),
             qPrintable(window.mqttState()));

    broker.start();
    TMqttFollower follower(broker.port(), "gs/#");
    const std::uint64_t handledAtRestart = handled;
    latency.reset();
    QTRY_VERIFY_WITH_TIMEOUT(window.mqttState().startsWith(QStringLiteral("mqtt: connected (")),
                             6000);
    QTRY_VERIFY(!follower.payloads("gs/telemetry").empty() &&
                json(follower.payloads("gs/telemetry").back())["line"].toInteger() >
                    static_cast<qint64>(handledAtRestart));
    QTest::qWait(200);

    qInfo("lines sent and handled during 1.5 s of outage: %d and %llu; event loop late by at most "
          "%lld ms in the "
          "outage and %lld ms while reconnecting, of which not waiting for a processor %lld ms "
          "and %lld ms; %s",
          sentInOutage, static_cast<unsigned long long>(handledInOutage), outageLateMs,
          latency.maxLateMs(), outageBlockedMs, latency.maxBlockedMs(),
          qPrintable(window.mqttState()));
    // Every line the cutter sent was handled at once (but the one on its way).
    QVERIFY(sentInOutage > 20);
    QVERIFY2(handledInOutage + 1 >= static_cast<std::uint64_t>(sentInOutage),
             qPrintable(QString::number(handledInOutage)));
    QVERIFY2(outageBlockedMs < 50, qPrintable(QString::number(outageBlockedMs)));
    QVERIFY2(latency.maxBlockedMs() < 50, qPrintable(QString::number(latency.maxBlockedMs())));
    const QList<QJsonObject> commands = jsonPayloads(follower, "gs/command");
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands[0]["command"].toString(), QStringLiteral("DISCHARGE"));
}

void TMqttTest::tlsAndLogin_data()
{
    if (!FTlsBroker) {
        FTlsDir = std::make_unique<TTempDir>();
        FCertificates = std::make_unique<TTestCertificates>(*FTlsDir);
        FTlsBroker = std::make_unique<TMosquittoBroker>(TBrokerConfig{
            FCertificates->caFile, FCertificates->serverCert, FCertificates->serverKey,
            MakePasswordFile(*FTlsDir, "ops", "right horse")});
    }
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("systemStore"); // what OpenSSL takes as the system's store
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("state");

    const QString ca = QString::fromStdString(FCertificates->caFile);
    const QString otherCa = QString::fromStdString(FCertificates->otherCaFile);
    const QString connected = QStringLiteral("mqtt: connected");
    const QString untrusted = QStringLiteral("mqtt: TLS failed: certificate verify failed");
    const QString right = QStringLiteral("right horse");
    const auto row = [](const char* name, const QString& caFile, const QString& systemStore,
                        const char* host, const QString& password, const QString& state) {
        QTest::newRow(name) << caFile << systemStore << QString::fromLatin1(host) << password
                            << state;
    };
    row("trusted, right password", ca, "", "localhost", right, connected);
    row("wrong password", ca, "", "localhost", "wrong horse", "mqtt: refused: not authorised");
    row("system's store", "", "", "localhost", right, untrusted);
    row("system's store with the CA", "", ca, "localhost", right, connected);
    row("another CA", otherCa, "", "localhost", right, untrusted);
    // The certificate names localhost, not the address.
    row("a host the certificate does not name", ca, "", "127.0.0.1", right, untrusted);
}

void TMqttTest::tlsAndLogin()
{
    QFETCH(QString, caFile);
    QFETCH(QString, systemStore);
    QFETCH(QString, host);
    QFETCH(QString, password);
    QFETCH(QString, state);

    // OpenSSL's default store honours SSL_CERT_FILE.
    const QByteArray storeVariable("SSL_CERT_FILE");
    if (!systemStore.isEmpty()) {
        qputenv(storeVariable, systemStore.toLocal8Bit());
    }
    const auto restore = qScopeGuard([&] { qunsetenv(storeVariable); });

    // Rows share the broker: each publishes under its own prefix, so that nothing retained
    // from another row counts.
    static int row = 0;
    const std::string prefix = "tls" + std::to_string(++row);
    TMqttSettings settings = settingsFor(*FTlsBroker, prefix);
    settings.url.host = host.toStdString();
    settings.url.user = "ops";
    settings.password = password.toStdString();
    settings.caFile = caFile.toStdString();
    TSharedWindow window(settings);
    QTRY_COMPARE(window.mqttState(), state);

    if (state == QLatin1String("mqtt: connected")) {
        TMqttFollower follower(FTlsBroker->port(), prefix + "/#",
                               {"ops", "right horse", FCertificates->caFile});
        window.device->write("UCMAX 125\r\n");
        QTRY_COMPARE(follower.payloads(prefix + "/telemetry").size(), std::size_t(1));
        QCOMPARE(json(follower.payloads(prefix + "/telemetry")[0])["ucMaxVolts"].toDouble(), 12.5);
    }
}

void TMqttTest::lastWillWhenTheProgramIsKilled()
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), "child/status");
    TPtyPair device;
    QProcess nolvar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    nolvar.setProcessEnvironment(environment);
    nolvar.start(QStringLiteral(NOLVAR_EXE),
                 {"--port", QString::fromStdString(device.slavePath()), "--mqtt",
                  QString::fromStdString(broker.url()), "--mqtt-topic", "child"});
    QVERIFY(nolvar.waitForStarted());
    QVERIFY2(follower.waitFor([](const auto& m) { return !m.empty(); }, 10s),
             qPrintable(programOutput(nolvar)));
    QCOMPARE(follower.payloads("child/status"), std::vector<std::string>{"online"});

    nolvar.kill();
    QVERIFY(nolvar.waitForFinished());
    QVERIFY(follower.waitFor([](const auto& m) { return m.size() == 2; }, 3s));
    QCOMPARE(follower.payloads("child/status"), (std::vector<std::string>{"online", "offline"}));
}

// SIGTERM while the setup dialog is open: the program ends at once and cleanly, saying
// "offline" itself, and never opens the port nor starts the recording it was asked for.
void TMqttTest::terminatedDuringTheSetupDialog()
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), "child/status");
    TPtyPair device;
    TTempDir flights;
    QProcess nolvar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    nolvar.setProcessEnvironment(environment);
    nolvar.start(QStringLiteral(NOLVAR_EXE),
                 {"--port", QString::fromStdString(device.slavePath()), "--mqtt",
                  QString::fromStdString(broker.url()), "--mqtt-topic", "child", "--record",
                  QString::fromStdString(flights.path())});
    QVERIFY(nolvar.waitForStarted());
    // Sharing starts right before the setup dialog.
    QVERIFY2(follower.waitFor([](const auto& m) { return !m.empty(); }, 10s),
             qPrintable(programOutput(nolvar)));

    nolvar.terminate();
    QVERIFY(nolvar.waitForFinished(10000));
    QCOMPARE(nolvar.exitStatus(), QProcess::NormalExit);
    QCOMPARE(nolvar.exitCode(), 0);
    QVERIFY(follower.waitFor([](const auto& m) { return m.size() == 2; }, 3s));
    QCOMPARE(follower.payloads("child/status"), (std::vector<std::string>{"online", "offline"}));
    QVERIFY(std::filesystem::is_empty(flights.path()));
}

// A flight log played in the window is not the flight in the air: nothing of it is shared.
void TMqttTest::replayIsNotShared()
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), "gs/#");
    TSharedWindow window(settingsFor(broker, "gs"));
    window.device->write("UCMAX 125\r\n");
    QTRY_COMPARE(follower.payloads("gs/line").size(), std::size_t(1));

    const std::string log = window.dir.file("flight.nolvarlog");
    TFlightLogHeader header;
    header.startedAt = TReceiveClock::now();
    writeFlightLog(log, header,
                   {{header.startedAt, TBytesReceived{"ADC 1000 2000 3000\r\nBARO 1 2 3\r\n"}}});
    window.form.setReplaySpeed(0);
    QVERIFY(window.form.ReplayFlightLog(QString::fromStdString(log)));
    QTRY_COMPARE(listEntries(window.form).size(), 2);
    QTest::qWait(300);
    QCOMPARE(follower.payloads("gs/line").size(), std::size_t(1));
    QCOMPARE(follower.payloads("gs/telemetry").size(), std::size_t(1));
}

// A replay opened from the menu closes the live link: the team is told on the status topic
// that the station no longer follows the flight.
void TMqttTest::replayClosingTheLinkIsTold()
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), "gs/status");
    TSharedWindow window(settingsFor(broker, "gs"));
    QTRY_COMPARE(follower.payloads("gs/status"), std::vector<std::string>{"online"});

    const std::string log = window.dir.file("flight.nolvarlog");
    TFlightLogHeader header;
    header.startedAt = TReceiveClock::now();
    writeFlightLog(log, header, {{header.startedAt, TBytesReceived{"UCMAX 125\r\n"}}});
    QVERIFY(window.form.ReplayFlightLog(QString::fromStdString(log)));

    QTRY_COMPARE(follower.payloads("gs/status").size(), std::size_t(2));
    const QJsonObject closed = json(follower.payloads("gs/status")[1]);
    QCOMPARE(closed["event"].toString(), QStringLiteral("link closed"));
    QCOMPARE(closed["reason"].toString(), QStringLiteral("replay"));
    QVERIFY(closed["time"].toString().endsWith(QLatin1Char('Z')));
    const std::vector<TFollowedMessage> messages = follower.messages();
    QVERIFY(!messages.back().retained);
}

QTEST_MAIN(TMqttTest)
#include "tst_mqtt.moc"
