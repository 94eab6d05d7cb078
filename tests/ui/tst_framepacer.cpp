// SPDX-License-Identifier: GPL-3.0-or-later
// TFramePacer: the window's display runs at most once per frame, never loses the last
// request, and leaves no timer running once it is idle.

#include "mainwindow/FramePacer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <vector>

using namespace nolvar;

namespace {

// An action that notes when it ran.
struct TRuns
{
    QElapsedTimer clock;
    std::vector<qint64> at; // ms since the fixture started
    TFramePacer pacer{[this] { at.push_back(clock.elapsed()); }};

    TRuns() { clock.start(); }
    int count() const { return static_cast<int>(at.size()); }
};

constexpr qint64 kFrameMs = std::chrono::milliseconds(TFramePacer::kFrame).count();

} // namespace

class TFramePacerTest : public QObject
{
    Q_OBJECT

private slots:
    void burstRunsOnce();
    void requestAfterAQuietFrameRunsAtOnce();
    void requestWithinAFrameRunsAtItsEnd();
    void streamRunsAtMostOncePerFrame();
};

void TFramePacerTest::burstRunsOnce()
{
    TRuns runs;
    for (int i = 0; i < 100; ++i) {
        runs.pacer.Request();
    }
    QCOMPARE(runs.count(), 0); // never from inside Request
    QTRY_COMPARE(runs.count(), 1);
    QTest::qWait(static_cast<int>(3 * kFrameMs));
    QCOMPARE(runs.count(), 1);
    QVERIFY(!runs.pacer.Pending());
}

void TFramePacerTest::requestAfterAQuietFrameRunsAtOnce()
{
    // Due at the next turn of the event loop, not a frame later: a lone line shows at once.
    TRuns runs;
    runs.pacer.Request();
    QCoreApplication::processEvents();
    QCOMPARE(runs.count(), 1);

    QTest::qWait(static_cast<int>(2 * kFrameMs));
    runs.pacer.Request();
    QCoreApplication::processEvents();
    QCOMPARE(runs.count(), 2);
    QVERIFY(!runs.pacer.Pending());
}

void TFramePacerTest::requestWithinAFrameRunsAtItsEnd()
{
    TRuns runs;
    runs.pacer.Request();
    QTRY_COMPARE(runs.count(), 1);
    runs.pacer.Request();
    QVERIFY(runs.pacer.Pending());
    QTRY_COMPARE(runs.count(), 2);
    QVERIFY2(runs.at[1] - runs.at[0] >= kFrameMs,
             qPrintable(QStringLiteral("%1 ms apart").arg(runs.at[1] - runs.at[0])));
    QVERIFY(!runs.pacer.Pending());
}

void TFramePacerTest::streamRunsAtMostOncePerFrame()
{
    // Requests every millisecond for a third of a second: runs follow each other a frame
    // apart at the least, and the last request is followed by a run.
    TRuns runs;
    QElapsedTimer stream;
    stream.start();
    qint64 lastRequest = 0;
    // At least 20 requests, however slowly the loop turns.
    for (int requests = 0; stream.elapsed() < 330 || requests < 20; ++requests) {
        runs.pacer.Request();
        lastRequest = runs.clock.elapsed();
        QTest::qWait(1);
    }
    QTRY_VERIFY(!runs.pacer.Pending());
    QVERIFY(runs.count() >= 2);
    for (std::size_t i = 1; i < runs.at.size(); ++i) {
        QVERIFY2(runs.at[i] - runs.at[i - 1] >= kFrameMs,
                 qPrintable(QStringLiteral("runs %1 and %2: %3 ms apart")
                                .arg(i - 1)
                                .arg(i)
                                .arg(runs.at[i] - runs.at[i - 1])));
    }
    QVERIFY(runs.at.back() >= lastRequest);
}

QTEST_MAIN(TFramePacerTest)
#include "tst_framepacer.moc"
