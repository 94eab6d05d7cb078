// SPDX-License-Identifier: GPL-3.0-or-later
// How late the window's event loop runs while the flight is shared and the broker goes
// away: the main window on a pseudo-terminal, fed a supply line every 10 ms, sharing to a
// real mosquitto on loopback. Three phases side by side in each round: the broker up, the
// broker down (the outbox filling, then dropping), and the broker back while the
// publisher reconnects. For each, the longest delay of a 5 ms timer beyond its interval,
// as measured and without the time the thread waited for a processor (the scheduler's own
// count): on a shared machine only the second figure says whether the program blocked its
// loop. The ratios are over the phase with the broker up.
//
//   nolvar_outage_bench [seconds per phase, default 2] [rounds, default 3]

#include "MosquittoBroker.h"
#include "PtyPair.h"
#include "mainwindow/uMain.h"
#include "share/MqttSharing.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace nolvar;

// Nanoseconds this thread has waited for a processor while ready to run; 0 where the
// system does not keep the count.
qint64 RunQueueWaitNs()
{
    std::ifstream stats("/proc/thread-self/schedstat");
    long long onCpu = 0;
    long long waiting = 0;
    return (stats >> onCpu >> waiting) ? waiting : 0;
}

// The longest delays of a 5 ms timer on this thread since the last reset.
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
            FMaxLateNs = std::max(FMaxLateNs, lateNs);
            FMaxBlockedNs = std::max(FMaxBlockedNs, lateNs - (waitNs - FLastWaitNs));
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
        FMaxLateNs = 0;
        FMaxBlockedNs = 0;
    }
    double maxLateMs() const noexcept { return static_cast<double>(FMaxLateNs) / 1e6; }
    double maxBlockedMs() const noexcept { return static_cast<double>(FMaxBlockedNs) / 1e6; }

private:
    static constexpr int kTickMs = 5;
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLastNs = 0;
    qint64 FLastWaitNs = 0;
    qint64 FMaxLateNs = 0;
    qint64 FMaxBlockedNs = 0;
};

// Runs the event loop until done() holds, looking every 10 ms; false after timeoutMs.
template <typename TDone> bool RunUntil(TDone done, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString MqttState(const QWidget& form)
{
    const auto* label = form.findChild<QLabel*>(QStringLiteral("MqttState"));
    return label != nullptr ? label->text() : QString();
}

struct TPhase
{
    const char* name;
    double lateMs = 0;
    double blockedMs = 0;
    int sent = 0;
    std::uint64_t handled = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int phaseMs = (argc > 1 ? std::atoi(argv[1]) : 2) * 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    test::TMosquittoBroker broker;
    test::TPtyPair device;
    TForm37 form(QString::fromStdString(device.slavePath()));
    TMqttSettings settings;
    settings.url = ParseMqttUrl(broker.url());
    settings.topicPrefix = "bench/gs";
    settings.clientId = "nolvar-outage-bench-" + std::to_string(::getpid());
    settings.queueCapacity = 50; // so that an outage drops telemetry
    TMqttSharing sharing(form, settings);
    QTimer accept;
    QObject::connect(&accept, &QTimer::timeout, &accept, [&accept] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            accept.stop();
            dialog->accept();
        }
    });
    accept.start(10);
    form.FormCreate();

    std::uint64_t handled = 0;
    form.Pipeline().SubscribeLines([&](const TReceivedLinePtr&) { ++handled; });
    int sent = 0;
    QTimer feeder;
    feeder.setInterval(10);
    QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
        device.write("ADC " + std::to_string(1000 + sent++ % 100) + " 2000 3000\r\n");
    });
    feeder.start();
    TLoopLatency latency;

    const auto measure = [&](const char* name, auto&& during) {
        TPhase phase{name};
        const int sentBefore = sent;
        const std::uint64_t handledBefore = handled;
        latency.reset();
        during();
        phase.lateMs = latency.maxLateMs();
        phase.blockedMs = latency.maxBlockedMs();
        phase.sent = sent - sentBefore;
        phase.handled = handled - handledBefore;
        return phase;
    };
    const auto connected = [&] { return MqttState(form).startsWith(QLatin1String("mqtt: conn")); };

    std::vector<TPhase> phases;
    for (int round = 0; round < rounds; ++round) {
        if (!RunUntil(connected, 30000)) {
            std::fprintf(stderr, "no connection to the broker: %s\n", qPrintable(MqttState(form)));
            return EXIT_FAILURE;
        }
        phases.push_back(measure("broker up", [&] { RunFor(phaseMs); }));
        phases.push_back(measure("broker down", [&] {
            broker.kill();
            RunFor(phaseMs);
        }));
        phases.push_back(measure("reconnecting", [&] {
            broker.start();
            RunUntil(connected, 30000);
        }));
    }
    feeder.stop();

    std::printf("%d rounds, %d ms per phase, a line every 10 ms; event loop late by at most\n"
                "(ms), as measured and without waiting for a processor\n",
                rounds, phaseMs);
    std::printf("%-14s %10s %10s %8s %8s\n", "phase", "late", "blocked", "sent", "handled");
    constexpr std::size_t kKinds = 3;
    double worst[kKinds][2] = {};
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const TPhase& p = phases[i];
        std::printf("%-14s %10.2f %10.2f %8d %8llu\n", p.name, p.lateMs, p.blockedMs, p.sent,
                    static_cast<unsigned long long>(p.handled));
        worst[i % kKinds][0] = std::max(worst[i % kKinds][0], p.lateMs);
        worst[i % kKinds][1] = std::max(worst[i % kKinds][1], p.blockedMs);
    }
    std::printf("\nworst blocked over the rounds, and its ratio to the broker up:\n");
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
        std::printf("  %-14s %8.2f ms   x%.2f\n", phases[kind].name, worst[kind][1],
                    worst[0][1] > 0 ? worst[kind][1] / worst[0][1] : 0.0);
    }
    return EXIT_SUCCESS;
}
