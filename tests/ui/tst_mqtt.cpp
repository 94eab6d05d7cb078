// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing the flight over MQTT: the real window on a pseudo-terminal device publishing to a
// real mosquitto broker on loopback, followed by subscribers as the team would follow it;
// and the real program, killed, leaving its last will.

#include "FlightLogTesting.h"
#include "MosquittoBroker.h"
#include "MqttFollower.h"
#include "WindowTesting.h"
#include "share/MqttSharing.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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
        whenModal<TComSetupFrm>(acceptDialog);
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
    void stop() { FTimer.stop(); }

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
    void historyAtOnceThenAtMostEveryTenSeconds();
    void brokerOutageLosesNeitherLinesNorCommands();
    void nothingFromTheNetworkReachesTheDevice();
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

    const QDateTime beforeSending = QDateTime::currentDateTimeUtc();
    window.device->write("ADC 1000 2000 3000\r\nBARO 101325 2345 101300\r\n"
                         "AscTimer 1 1 0 90000 180 0\r\nUCMAX 125\r\nFireAscent done\r\n"
                         "T=\xb0"
                         "C\r\n");
    QTRY_COMPARE(follower.payloads("gs/line").size(), std::size_t(6));
    const QDateTime allReceived = QDateTime::currentDateTimeUtc();
    trigger(window.form, "fireascentcutter1");
    QCOMPARE(window.device->readCount(11, 2s), std::string("FIREascent\r"));
    window.unplug();
    QTRY_VERIFY(!comPort(window.form).Connected());
    QVERIFY_THROWS_EXCEPTION(EComPort, comPort(window.form).WriteStr("DISCHARGE\r"));
    window.replug();
    QTRY_COMPARE_WITH_TIMEOUT(follower.payloads("gs/status").size(), std::size_t(3), kPatienceMs);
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
    // The time the line was received.
    const QDateTime sent = QDateTime::fromString(last["time"].toString(), Qt::ISODateWithMs);
    QVERIFY2(beforeSending <= sent && sent <= allReceived, qPrintable(last["time"].toString()));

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

    // The flight so far, at once after the first barometer line: one point.
    const QList<QJsonObject> histories = jsonPayloads(follower, "gs/history");
    QCOMPARE(histories.size(), 1);
    QCOMPARE(histories[0]["start"].toString(), telemetry[1]["time"].toString());
    QCOMPARE(histories[0]["seconds"].toArray(), QJsonArray({0}));
    QCOMPARE(histories[0]["pressureHpa"].toArray(), QJsonArray({1013.25}));
    QCOMPARE(histories[0]["temperatureCelsius"].toArray(), QJsonArray({23.45}));
    QCOMPARE(histories[0]["batteryVolts"].toArray(), QJsonArray({2.007}));
    QVERIFY(std::abs(histories[0]["altitudeMetres"].toArray()[0].toDouble(-1)) < 0.01);

    // The alarms not cleared, after each change: none at first, the link lost while the
    // device was away, none again once it came back.
    const QList<QJsonObject> alarms = jsonPayloads(follower, "gs/alarms");
    QCOMPARE(alarms.size(), 3);
    QCOMPARE(alarms[0]["active"].toArray(), QJsonArray());
    const QJsonObject lost = alarms[1]["active"].toArray().at(0).toObject();
    QCOMPARE(lost["kind"].toString(), QStringLiteral("linkLost"));
    QCOMPARE(lost["state"].toString(), QStringLiteral("active"));
    QCOMPARE(lost["text"].toString(),
             QStringLiteral("link lost: ") + json(status[1])["reason"].toString());
    const auto isoTime = [](const QJsonValue& text) {
        return QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
    };
    QVERIFY(std::abs(isoTime(lost["since"]).msecsTo(isoTime(json(status[1])["time"]))) < 1000);
    QCOMPARE(alarms[2]["active"].toArray(), QJsonArray());

    // A follower who joins now sees the last state at once: the last telemetry, "online",
    // the flight so far and the alarms.
    TMqttFollower late(broker.port(), "gs/#");
    QVERIFY(late.waitFor([](const auto& messages) { return messages.size() >= 4; }, kPatience));
    QTest::qWait(100);
    const std::vector<TFollowedMessage> retained = late.messages();
    QCOMPARE(retained.size(), std::size_t(4));
    for (const TFollowedMessage& message : retained) {
        QVERIFY(message.retained);
    }
    QCOMPARE(late.payloads("gs/telemetry"),
             std::vector<std::string>{follower.payloads("gs/telemetry").back()});
    QCOMPARE(late.payloads("gs/status"), std::vector<std::string>{"online"});
    QCOMPARE(late.payloads("gs/history"), follower.payloads("gs/history"));
    QCOMPARE(late.payloads("gs/alarms"),
             std::vector<std::string>{follower.payloads("gs/alarms").back()});
}

// The history goes out at once when the flight begins, then at most every 10 s, whole each
// time: a broker feeding many followers gets tens of kilobytes rarely, not with every line.
void TMqttTest::historyAtOnceThenAtMostEveryTenSeconds()
{
    TMosquittoBroker broker;
    TMqttFollower follower(broker.port(), "gs/history");
    TSharedWindow window(settingsFor(broker, "gs"));
    QTRY_COMPARE(window.mqttState(), QStringLiteral("mqtt: connected"));

    // Timed from before the first reading, which the first history cannot precede: a late
    // delivery of that history can then only make the gap look longer, never shorter.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    window.device->write("BARO 101325 2345 101300\r\n");
    QTRY_COMPARE(follower.payloads("gs/history").size(), std::size_t(1));
    // Four more readings, further apart than the history's points, sinking.
    for (int i = 1; i <= 4; ++i) {
        QTest::qWait(1500);
        window.device->write("BARO " + std::to_string(101325 + 100 * i) + " 2345 101300\r\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(follower.payloads("gs/history").size(), std::size_t(2), 15000);
    // Qt's coarse timers may fire up to 5% early.
    QVERIFY2(sinceFirst.elapsed() >= 9500, qPrintable(QString::number(sinceFirst.elapsed())));
    const QJsonObject history = json(follower.payloads("gs/history")[1]);
    QCOMPARE(history["pressureHpa"].toArray(),
             QJsonArray({1013.25, 1014.25, 1015.25, 1016.25, 1017.25}));
}

// How late the window's loop runs meanwhile is measured by bench/OutageLatency.cpp.
void TMqttTest::brokerOutageLosesNeitherLinesNorCommands()
{
    TMosquittoBroker broker;
    TMqttSettings settings = settingsFor(broker, "gs");
    settings.queueCapacity = 50; // so that the outage drops telemetry
    // The publisher tries again only when the test lets it: once the follower below has
    // subscribed, so that it sees what the reconnection sends.
    auto reconnect = std::make_shared<std::atomic<bool>>(true);
    settings.retryWait = [reconnect](std::chrono::milliseconds) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!*reconnect && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
    };
    TSharedWindow window(settings);
    QTRY_COMPARE(window.mqttState(), QStringLiteral("mqtt: connected"));
    std::uint64_t handled = 0;
    window.form.Pipeline().SubscribeLines([&](const TReceivedLinePtr&) { ++handled; });
    TLineFeeder feeder(*window.device);
    QTRY_VERIFY(handled >= 10);

    *reconnect = false;
    broker.kill();
    QTRY_VERIFY_WITH_TIMEOUT(window.mqttState().startsWith(QStringLiteral("mqtt: lost, retrying")),
                             kPatienceMs);
    const int sentAtLoss = feeder.sent();
    trigger(window.form, "discharge1");
    // The outage lasts until the outbox has overflowed with the lines that keep coming.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.mqttState().startsWith(QStringLiteral("mqtt: lost, retrying (")) &&
            window.mqttState().endsWith(QStringLiteral(" dropped)")),
        kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(feeder.sent() - sentAtLoss >= 100, kPatienceMs);

    broker.start();
    TMqttFollower follower(broker.port(), "gs/#");
    *reconnect = true;
    QTRY_VERIFY_WITH_TIMEOUT(window.mqttState().startsWith(QStringLiteral("mqtt: connected (")),
                             kPatienceMs);
    // Every line the cutter sent, through the outage and after it, was handled.
    feeder.stop();
    QTRY_COMPARE_WITH_TIMEOUT(handled, static_cast<std::uint64_t>(feeder.sent()), kPatienceMs);
    qInfo("%d lines sent, %d of them in the outage; %s", feeder.sent(), feeder.sent() - sentAtLoss,
          qPrintable(window.mqttState()));
    // The newest telemetry reaches the broker, and so does the command of the outage.
    QTRY_VERIFY_WITH_TIMEOUT(
        !follower.payloads("gs/telemetry").empty() &&
            json(follower.payloads("gs/telemetry").back())["line"].toInteger() ==
                static_cast<qint64>(handled),
        kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(follower.payloads("gs/command").size(), std::size_t(1), kPatienceMs);
    const QList<QJsonObject> commands = jsonPayloads(follower, "gs/command");
    QCOMPARE(commands[0]["command"].toString(), QStringLiteral("DISCHARGE"));
    QCOMPARE(commands[0]["outcome"].toString(), QStringLiteral("written"));
}

// Nolvar only publishes: commands published on its topics, or anywhere else, never reach
// the device. The broker logs every subscription, and none is the program's.
void TMqttTest::nothingFromTheNetworkReachesTheDevice()
{
    TMosquittoBroker broker;
    const TMqttSettings settings = settingsFor(broker, "gs");
    TSharedWindow window(settings);
    QTRY_COMPARE(window.mqttState(), QStringLiteral("mqtt: connected"));
    TMqttFollower everything(broker.port(), "#");

    const std::string topics[] = {"gs/command",    "gs/commands",  "gs/status",
                                  "gs/line",       "gs/telemetry", "gs",
                                  "gs/FIREascent", "FIREascent",   "nolvar/command"};
    const std::string payloads[] = {"FIREascent\r", "FIREdescent", R"({"command":"DISCHARGE"})"};
    for (const std::string& topic : topics) {
        for (const std::string& payload : payloads) {
            RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()),
                        "-q", "1", "-t", topic, "-m", payload});
        }
    }
    // The broker has handed them all on to a subscriber of everything.
    const auto published = [&](const std::vector<TFollowedMessage>& messages) {
        return std::count_if(messages.begin(), messages.end(), [&](const TFollowedMessage& m) {
                   return std::find(std::begin(payloads), std::end(payloads), m.payload) !=
                          std::end(payloads);
               }) >= static_cast<std::ptrdiff_t>(std::size(topics) * std::size(payloads));
    };
    QVERIFY(everything.waitFor(published, kPatience));

    // The operator's own command is the first and only thing the device gets.
    trigger(window.form, "discharge1");
    QCOMPARE(window.device->readCount(10, kPatience), std::string("DISCHARGE\r"));
    QCOMPARE(window.device->readQueued(), std::string());

    const QString log = QString::fromStdString(broker.log());
    const QRegularExpression subscription(QStringLiteral("^\\d+: (\\S+) [0-2] (\\S+)$"),
                                          QRegularExpression::MultilineOption);
    QStringList subscribers;
    for (auto it = subscription.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        subscribers << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    // The follower's subscription is there, so the broker did log them.
    QVERIFY2(subscribers.size() == 1 && subscribers[0].endsWith(QLatin1String(" #")),
             qPrintable(log));
    QVERIFY2(!subscribers[0].startsWith(QString::fromStdString(settings.clientId)),
             qPrintable(log));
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
    QVERIFY2(follower.waitFor([](const auto& m) { return !m.empty(); }, kPatience),
             qPrintable(programOutput(nolvar)));
    QCOMPARE(follower.payloads("child/status"), std::vector<std::string>{"online"});

    nolvar.kill();
    QVERIFY(nolvar.waitForFinished());
    QVERIFY(follower.waitFor([](const auto& m) { return m.size() == 2; }, kPatience));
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
