// SPDX-License-Identifier: GPL-3.0-or-later
// The plots window and the time since the last line: points from a pty session and from a
// replay of its bytes, the views, throttled redrawing, export, and the status bar's
// "LineAge" against a clock the test moves.

#include "FlightLogTesting.h"
#include "WindowTesting.h"
#include "flight/StandardAtmosphere.h"
#include "plots/FlightPlot.h"
#include "plots/PlotWindow.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMenuBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

using namespace nolvar;
using namespace nolvar::test;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test moves it.
struct TFakeClock
{
    std::chrono::steady_clock::time_point now{1h};
    TLineAge::TClock clock()
    {
        return [this] { return now; };
    }
};

// A BARO line for a pressure in hPa (the device sends hundredths).
std::string BaroLine(double pressureHpa)
{
    const long hundredths = std::lround(pressureHpa * 100.0);
    return "BARO " + std::to_string(hundredths) + " -1234 " + std::to_string(hundredths) + "\r\n";
}

// The colour as CIELAB (D65), where distance follows how different colours look.
std::array<double, 3> Lab(const QColor& colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double r = linear(colour.redF());
    const double g = linear(colour.greenF());
    const double b = linear(colour.blueF());
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

std::vector<std::pair<double, double>> Points(const TPlotWindow& plots, TSeries series)
{
    std::vector<std::pair<double, double>> points;
    const QCPGraphDataContainer& data = plots.Plot().Data(series);
    for (auto point = data.constBegin(); point != data.constEnd(); ++point) {
        points.emplace_back(point->key, point->value);
    }
    return points;
}

double SecondsOf(TReceiveTime at)
{
    return SecondsSinceEpoch(at);
}

} // namespace

class TPlotsTest : public QObject
{
    Q_OBJECT

private slots:
    void viewMenuOpensThePlots();
    void ptySessionAndItsReplayPlotTheSamePoints();
    void aSecondReplayPlotsOnlyItsOwnFlight();
    void impossiblePressuresLeaveNoGap();
    void followWholeFlightAndTheMouse();
    void redrawsThrottledAndNoneWhileHidden();
    void longViewsDrawTheOverviewWithEveryExtreme();
    void exportWritesThePngOrSaysWhyNot();
    void lineAgeInTheStatusBar();
    void staleHeaderAfterTenSeconds();
    void linesOfOnePlotAreToldApart();
};

void TPlotsTest::viewMenuOpensThePlots()
{
    TConnectedWindow window;
    QStringList menus;
    for (const QAction* menu : window.form.menuBar()->actions()) {
        menus << menu->text();
    }
    QCOMPARE(menus.mid(0, 4), QStringList({"setup", "option", "fire cutter", "miscellanies"}));
    QCOMPARE(menus.last(), QStringLiteral("view"));
    QVERIFY(!window.form.PlotWindow().isVisible());
    trigger(window.form, "plots1");
    QVERIFY(window.form.PlotWindow().isVisible());
    QVERIFY(window.form.PlotWindow().isWindow());
}

void TPlotsTest::ptySessionAndItsReplayPlotTheSamePoints()
{
    TConnectedWindow window;
    // Every batch as the port read it, with its receive time: what a flight log keeps.
    std::vector<std::pair<std::string, TReceiveStamp>> batches;
    window.form.Pipeline().SubscribeBytes(
        [&batches](std::string_view bytes, const TReceiveStamp& at) {
            batches.emplace_back(std::string(bytes), at);
        });
    trigger(window.form, "plots1");
    const TPlotWindow& live = window.form.PlotWindow();

    // A climb from 1000 m at 50 m per line, with supply and cut-off lines between; each
    // reading in batches of its own, with their own times.
    constexpr int kReadings = 12;
    TBytesRead bytesRead(comPort(window.form));
    std::size_t sent = 0;
    for (int i = 0; i < kReadings; ++i) {
        const std::string reading = BaroLine(StandardPressureHpa(1000.0 + 50.0 * i)) + "ADC " +
                                    std::to_string(1000 + i) + " 2000 3000\r\nUCMAX 125\r\n";
        window.device.write(reading);
        sent += reading.size();
        QVERIFY(bytesRead.waitFor(sent));
    }
    QTRY_COMPARE(live.Plot().PointCount(TSeries::UcMax), kReadings);
    QCOMPARE(live.Plot().PointCount(TSeries::Altitude), kReadings);
    QCOMPARE(live.Plot().PointCount(TSeries::Pressure), kReadings);
    QCOMPARE(live.Plot().PointCount(TSeries::Battery), kReadings);
    QCOMPARE(live.Plot().PointCount(TSeries::VerticalRate), kReadings - 5);
    const auto altitudes = Points(live, TSeries::Altitude);
    for (int i = 0; i < kReadings; ++i) {
        QVERIFY2(std::abs(altitudes[std::size_t(i)].second - (1000.0 + 50.0 * i)) < 1.0,
                 qPrintable(QString::number(altitudes[std::size_t(i)].second)));
    }
    QCOMPARE(Points(live, TSeries::Battery).back().second, (1011 - 180) * 10.024 / 4096);
    QCOMPARE(Points(live, TSeries::UcMax).front().second, 12.5);
    // The altitude shown is the median of the last three readings.
    QTRY_VERIFY2(labelText(live, "FlightValues")
                     .startsWith(QStringLiteral("altitude 1500 m   max 1500 m   rate +")),
                 qPrintable(labelText(live, "FlightValues")));

    // The same batches with their recorded times, fed two hours later into a window with
    // no port: the plots depend on the records and their times alone.
    TForm37 replay(QStringLiteral("/nonexistent"));
    replay.PlotWindow().show();
    QTest::qWait(300);
    for (const auto& [bytes, at] : batches) {
        replay.Pipeline().Receive(bytes, at);
    }
    for (std::size_t s = 0; s < kSeriesCount; ++s) {
        const auto series = static_cast<TSeries>(s);
        QCOMPARE(Points(replay.PlotWindow(), series), Points(live, series));
    }
    QCOMPARE(replay.PlotWindow().Series().FirstTime(), SecondsOf(batches.front().second.utc));
}

// A flight log of a climb from `ground` metres, one reading a second from `start`.
void WriteClimb(const std::string& path, TReceiveTime start, double ground, int seconds)
{
    std::vector<TFlightEvent> events;
    for (int t = 0; t < seconds; ++t) {
        const double altitude = ground + (t < 60 ? 0.0 : 5.0 * (t - 60));
        events.push_back(
            {start + std::chrono::seconds(t),
             TBytesReceived{BaroLine(StandardPressureHpa(altitude)) + "ADC 3710 2950 2890\r\n"}});
    }
    TFlightLogHeader header;
    header.startedAt = start;
    header.program = "nolvar test";
    writeFlightLog(path, header, events);
}

// The header without the time since the last line, which depends on when the test looks.
QString HeaderValues(const TPlotWindow& plots)
{
    const QString header = labelText(plots, "FlightValues");
    return header.left(header.indexOf(QStringLiteral("   last line")));
}

// A replay after another starts the plots and the flight values afresh: the window shows
// what a fresh window shows for the second log alone, whatever the first held.
void TPlotsTest::aSecondReplayPlotsOnlyItsOwnFlight()
{
    TTempDir dir;
    const std::string first = dir.file("first.nolvarlog");
    const std::string second = dir.file("second.nolvarlog");
    const TReceiveTime start = TReceiveTime{} + 1'797'329'702s;
    WriteClimb(first, start, 120.0, 400);
    WriteClimb(second, start + 48h, 600.0, 200);

    TForm37 both(QStringLiteral("/nonexistent"));
    both.setReplaySpeed(0);
    both.PlotWindow().show();
    QVERIFY(both.ReplayFlightLog(QString::fromStdString(first)));
    QTRY_COMPARE(both.PlotWindow().Plot().PointCount(TSeries::Battery), 400);
    QVERIFY(both.PlotWindow().Series().Values().LaunchTime().has_value());
    QVERIFY(both.ReplayFlightLog(QString::fromStdString(second)));
    QTRY_COMPARE(both.PlotWindow().Plot().PointCount(TSeries::Battery), 200);

    TForm37 alone(QStringLiteral("/nonexistent"));
    alone.setReplaySpeed(0);
    alone.PlotWindow().show();
    QVERIFY(alone.ReplayFlightLog(QString::fromStdString(second)));
    QTRY_COMPARE(alone.PlotWindow().Plot().PointCount(TSeries::Battery), 200);

    for (std::size_t s = 0; s < kSeriesCount; ++s) {
        const auto series = static_cast<TSeries>(s);
        QCOMPARE(Points(both.PlotWindow(), series), Points(alone.PlotWindow(), series));
    }
    QCOMPARE(both.PlotWindow().Series().FlightTimeOrigin(),
             alone.PlotWindow().Series().FlightTimeOrigin());
    QTRY_VERIFY2(
        HeaderValues(alone.PlotWindow())
            .startsWith(QStringLiteral("altitude 1290 m   max 1290 m   rate +5.0 m/s   ascent")),
        qPrintable(HeaderValues(alone.PlotWindow())));
    QTRY_COMPARE(HeaderValues(both.PlotWindow()), HeaderValues(alone.PlotWindow()));
}

void TPlotsTest::impossiblePressuresLeaveNoGap()
{
    TConnectedWindow window;
    const TPlotWindow& plots = window.form.PlotWindow();
    window.device.write(BaroLine(900.0) + "BARO 0 1500 0\r\nBARO -90000 1500 -90000\r\n" +
                        "BARO 110001 1500 110001\r\n" + BaroLine(899.0));
    QTRY_COMPARE(plots.Plot().PointCount(TSeries::Temperature), 5);
    QCOMPARE(plots.Plot().PointCount(TSeries::Altitude), 2);
    QCOMPARE(plots.Plot().PointCount(TSeries::Pressure), 2);
    for (const auto& [time, altitude] : Points(plots, TSeries::Altitude)) {
        QVERIFY(std::isfinite(altitude) && altitude > 900.0 && altitude < 1000.0);
    }
    window.form.PlotWindow().show();
    QTRY_VERIFY(labelText(plots, "FlightValues").endsWith("3 impossible pressures ignored"));
}

void TPlotsTest::followWholeFlightAndTheMouse()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    TPlotWindow& plots = form.PlotWindow();
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    const TReceiveTime start = TReceiveTime{} + 1'700'000'000s;
    for (int minute = 0; minute <= 60; ++minute) {
        form.Pipeline().Receive(BaroLine(900.0 - minute), start + std::chrono::minutes(minute));
    }
    const double first = SecondsOf(start);
    const double last = first + 3600.0;
    QTRY_COMPARE(plots.Plot().ShownTime().upper, last + 12.0);
    QCOMPARE(plots.View(), TPlotWindow::TView::Follow);
    QCOMPARE(plots.Plot().ShownTime().lower, last - 600.0);

    trigger(plots, "wholeflight1");
    QCOMPARE(plots.Plot().ShownTime().lower, first);
    QVERIFY(plots.Plot().ShownTime().upper >= last);

    trigger(plots, "follow1");
    QCOMPARE(plots.Plot().ShownTime().lower, last - 600.0);
    // The wheel zooms the time while following: the span changes, the newest stays in view.
    QCPAxisRect* top = plots.Plot().axisRect(0);
    const QPointF centre = top->rect().center();
    QWheelEvent wheel(centre, plots.Plot().mapToGlobal(centre), {}, {0, 120}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&plots.Plot(), &wheel);
    QCOMPARE(plots.View(), TPlotWindow::TView::Follow);
    QVERIFY2(plots.FollowSeconds() < 600.0, qPrintable(QString::number(plots.FollowSeconds())));
    QCOMPARE(plots.Plot().ShownTime().upper, last + plots.FollowSeconds() * 0.02);

    // Dragging the time axis leaves following: new lines no longer move the view.
    const QPoint from = centre.toPoint();
    QTest::mousePress(&plots.Plot(), Qt::LeftButton, {}, from);
    QTest::mouseMove(&plots.Plot(), from + QPoint(80, 0));
    QTest::mouseRelease(&plots.Plot(), Qt::LeftButton, {}, from + QPoint(80, 0));
    QCOMPARE(plots.View(), TPlotWindow::TView::Manual);
    QVERIFY(!plots.findChild<QAction*>("follow1")->isChecked());
    const QCPRange dragged = plots.Plot().ShownTime();
    QVERIFY(dragged.upper < last);
    form.Pipeline().Receive(BaroLine(830.0), start + 61min);
    QTest::qWait(2 * TPlotWindow::kMinReplotIntervalMs);
    QCOMPARE(plots.Plot().ShownTime(), dragged);
}

void TPlotsTest::redrawsThrottledAndNoneWhileHidden()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    TPlotWindow& plots = form.PlotWindow();
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    QTest::qWait(50);
    const TReceiveTime start = TReceiveTime{} + 1'700'000'000s;

    // 50 lines, one every 10 ms or later: at most one redraw per 100 ms however long the
    // machine takes, and one after the last line.
    QElapsedTimer clock;
    clock.start();
    const int before = plots.ReplotCount();
    for (int i = 0; i < 50; ++i) {
        form.Pipeline().Receive(BaroLine(900.0 - i * 0.1),
                                start + std::chrono::milliseconds(100 * i));
        QTest::qWait(10);
    }
    QTRY_VERIFY(plots.ReplotCount() > before);
    // The redraw timer is a coarse one, which may fire up to 5 % early.
    const int drawn = plots.ReplotCount() - before;
    const qint64 tookMs = clock.elapsed();
    QVERIFY2(drawn <= tookMs * 100 / (95 * TPlotWindow::kMinReplotIntervalMs) + 1,
             qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(drawn).arg(tookMs)));

    plots.hide();
    const int hidden = plots.ReplotCount();
    for (int i = 50; i < 100; ++i) {
        form.Pipeline().Receive(BaroLine(900.0 - i * 0.1),
                                start + std::chrono::milliseconds(100 * i));
        QTest::qWait(5);
    }
    QTest::qWait(2 * TPlotWindow::kMinReplotIntervalMs);
    QCOMPARE(plots.ReplotCount(), hidden);
    QCOMPARE(plots.Plot().PointCount(TSeries::Pressure), 100); // collected all the same

    plots.show();
    QTRY_COMPARE(plots.ReplotCount(), hidden + 1);
    // Ten seconds of flight in a ten-minute view: it grows from the left edge.
    QCOMPARE(plots.Plot().ShownTime(), QCPRange(SecondsOf(start), SecondsOf(start) + 612.0));
}

void TPlotsTest::longViewsDrawTheOverviewWithEveryExtreme()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    TPlotWindow& plots = form.PlotWindow();
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    // Three hours, one reading a second, a slow wave with one reading far off in each hour.
    const TReceiveTime start = TReceiveTime{} + 1'700'000'000s;
    constexpr int kSeconds = 3 * 3600;
    for (int t = 0; t < kSeconds; ++t) {
        const double pressure =
            t % 3600 == 1234 ? 400.0 - t / 3600 : 900.0 + 50.0 * std::sin(t / 600.0);
        form.Pipeline().Receive(BaroLine(pressure), start + std::chrono::seconds(t));
    }
    const QCPGraphDataContainer& all = plots.Plot().Data(TSeries::Pressure);
    QCOMPARE(all.size(), kSeconds);

    trigger(plots, "wholeflight1");
    QVERIFY(plots.Plot().ShowsOverview());
    const QCPGraphDataContainer& drawn = *plots.Plot().Graph(TSeries::Pressure)->data();
    QVERIFY2(drawn.size() < kSeconds / 2, qPrintable(QString::number(drawn.size())));
    // Every bucket's lowest and highest reading is drawn, at its own time.
    const double bucket = TFlightPlot::kOverviewBucketSeconds;
    for (auto point = all.constBegin(); point != all.constEnd();) {
        const double end =
            SecondsOf(start) + bucket * (std::floor((point->key - SecondsOf(start)) / bucket) + 1);
        auto low = point;
        auto high = point;
        for (; point != all.constEnd() && point->key < end; ++point) {
            low = point->value < low->value ? point : low;
            high = point->value > high->value ? point : high;
        }
        for (const auto extreme : {low, high}) {
            const auto found = drawn.findBegin(extreme->key, false);
            QVERIFY2(found != drawn.constEnd() && found->key == extreme->key &&
                         found->value == extreme->value,
                     qPrintable(QString::number(extreme->key - SecondsOf(start))));
        }
    }
    // Ten minutes: every reading.
    trigger(plots, "follow1");
    QVERIFY(!plots.Plot().ShowsOverview());
    QCOMPARE(plots.Plot().Graph(TSeries::Pressure)->data()->size(), kSeconds);
}

void TPlotsTest::exportWritesThePngOrSaysWhyNot()
{
    TForm37 form(QStringLiteral("/nonexistent"));
    TPlotWindow& plots = form.PlotWindow();
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    form.Pipeline().Receive(BaroLine(900.0), TReceiveTime{} + 1'700'000'000s);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flight.png"));
    plots.ExportPng(path);
    const QImage image(path);
    QCOMPARE(image.size(), plots.centralWidget()->size());

    for (const QString& bad : {QStringLiteral("/dev/full"), dir.filePath("missing/flight.png")}) {
        try {
            plots.ExportPng(bad);
            QFAIL(qPrintable(bad + " was written"));
        } catch (const std::runtime_error& error) {
            qInfo() << error.what();
            QVERIFY2(QString::fromStdString(error.what()).contains(bad), error.what());
        }
    }
}

void TPlotsTest::lineAgeInTheStatusBar()
{
    TFakeClock fake;
    TPtyPair device;
    TForm37 form(QString::fromStdString(device.slavePath()), nullptr, fake.clock());
    whenModal<TComSetupFrm>(acceptDialog);
    form.FormCreate();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(labelText(form, "LineAge"), QString()); // nothing before the first line
    const auto* linkState = form.findChild<QLabel*>("LinkState");
    const auto* lineAge = form.findChild<QLabel*>("LineAge");
    QCOMPARE(lineAge->parentWidget(), linkState->parentWidget()); // among the indicators

    form.Pipeline().Receive("UCMAX 125\r\n", std::chrono::system_clock::now());
    QCOMPARE(labelText(form, "LineAge"), QStringLiteral("last line 0 s ago"));
    fake.now += 3s;
    QTRY_COMPARE(labelText(form, "LineAge"), QStringLiteral("last line 3 s ago"));
    fake.now += 2min;
    QTRY_COMPARE(labelText(form, "LineAge"), QStringLiteral("last line 2 min 03 s ago"));
    // A replayed line from long ago is still a line heard now.
    form.Pipeline().Receive("UCMAX 125\r\n", TReceiveTime{});
    QCOMPARE(labelText(form, "LineAge"), QStringLiteral("last line 0 s ago"));
    QCOMPARE(nolvar::test::linkState(form), QString()); // the link indicator is untouched
}

void TPlotsTest::staleHeaderAfterTenSeconds()
{
    TFakeClock fake;
    TForm37 form(QStringLiteral("/nonexistent"), nullptr, fake.clock());
    TPlotWindow& plots = form.PlotWindow();
    plots.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plots));
    QCOMPARE(labelText(plots, "FlightValues"),
             QStringLiteral("altitude --   max --   rate --   on ground   burst --"));
    form.Pipeline().Receive(BaroLine(1013.25), std::chrono::system_clock::now());
    QTRY_VERIFY(labelText(plots, "FlightValues").endsWith(" burst --   last line 0 s ago"));
    fake.now += 9s;
    QTRY_VERIFY(labelText(plots, "FlightValues").endsWith("last line 9 s ago"));
    fake.now += 1s;
    QTRY_VERIFY(labelText(plots, "FlightValues").endsWith("last line 10 s ago (stale)"));
    form.Pipeline().Receive(BaroLine(1013.25), std::chrono::system_clock::now());
    QTRY_VERIFY(labelText(plots, "FlightValues").endsWith("last line 0 s ago"));
}

// Two lines of one plot drawn alike must differ plainly in colour: a distance of 40 in
// CIELAB is about that between green and blue, where 2 is barely noticed.
void TPlotsTest::linesOfOnePlotAreToldApart()
{
    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    TPlotWindow plots(flight);
    const TFlightPlot& plot = plots.Plot();
    for (int i = 0; i < plot.graphCount(); ++i) {
        for (int j = i + 1; j < plot.graphCount(); ++j) {
            const QCPGraph* first = plot.graph(i);
            const QCPGraph* second = plot.graph(j);
            if (first->keyAxis()->axisRect() != second->keyAxis()->axisRect() ||
                first->lineStyle() != second->lineStyle()) {
                continue; // another plot, or told apart by its shape
            }
            const auto a = Lab(first->pen().color());
            const auto b = Lab(second->pen().color());
            const double distance = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
            QVERIFY2(distance >= 40.0, qPrintable(QStringLiteral("%1 and %2: %3")
                                                      .arg(first->name(), second->name())
                                                      .arg(distance, 0, 'f', 1)));
        }
    }
}

QTEST_MAIN(TPlotsTest)
#include "tst_plots.moc"
