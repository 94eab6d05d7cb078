// SPDX-License-Identifier: GPL-3.0-or-later
// The plots at the size of a long flight: 6 hours at 10 readings a second, 216,000 points
// in every series. Appending, redrawing, and what a line costs with the plots and without.
// Runs offscreen (QT_QPA_PLATFORM=offscreen unless set).

#include "PtyPair.h"
#include "ReceivePipeline.h"
#include "flight/StandardAtmosphere.h"
#include "mainwindow/uMain.h"
#include "plots/FlightPlot.h"
#include "plots/PlotWindow.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace nolvar {
namespace {

constexpr int kFlightPoints = 216'000; // 6 h at 10 a second
const TReceiveTime kLaunch = TReceiveTime{} + std::chrono::seconds(1'700'000'000);

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One reading of each kind every 0.1 s: climb at 5 m/s to 30 km, descend at 10 m/s, then
// the ground. Each step's three lines arrive in one batch.
struct TFlightBytes
{
    std::vector<std::string> batches;
    std::vector<TReceiveTime> times;
};

TFlightBytes MakeFlight(int steps)
{
    TFlightBytes flight;
    for (int i = 0; i < steps; ++i) {
        const double t = i * 0.1;
        const double altitude = t < 6000.0 ? 5.0 * t : std::max(0.0, 30000.0 - 10.0 * (t - 6000.0));
        const long hundredths = std::lround(StandardPressureHpa(altitude) * 100.0);
        const std::string pressure = std::to_string(hundredths);
        flight.batches.push_back("BARO " + pressure + " " + std::to_string(1500 - i % 3000) + " " +
                                 pressure + "\r\nADC " + std::to_string(3000 + i % 7) + " 2000 " +
                                 std::to_string(1000 + i % 2000) + "\r\nUCMAX 125\r\n");
        flight.times.push_back(kLaunch + std::chrono::milliseconds(100 * i));
    }
    return flight;
}

const TFlightBytes& Flight()
{
    static const TFlightBytes flight = MakeFlight(kFlightPoints);
    return flight;
}

// The points each step adds, worked out once.
std::vector<TSeriesUpdate> MakeUpdates(int steps)
{
    std::vector<TSeriesUpdate> updates;
    TReceivePipeline pipeline;
    TFlightSeries series;
    pipeline.SubscribeLines(
        [&](const TReceivedLinePtr& line) { updates.push_back(series.Add(*line)); });
    for (int i = 0; i < steps; ++i) {
        pipeline.Receive(Flight().batches[std::size_t(i)], Flight().times[std::size_t(i)]);
    }
    return updates;
}

// Appending a whole flight to the plots, from empty: the same cost per point for a flight
// ten times as long shows that appending stays O(1).
void BM_AppendPoints(benchmark::State& state)
{
    const auto updates = MakeUpdates(static_cast<int>(state.range(0)));
    std::size_t points = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto plot = std::make_unique<TFlightPlot>();
        state.ResumeTiming();
        for (const TSeriesUpdate& update : updates) {
            plot->Append(update);
            points += update.count;
        }
        state.PauseTiming();
        plot.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(points));
    state.counters["points_per_series"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AppendPoints)
    ->Arg(kFlightPoints / 100)
    ->Arg(kFlightPoints / 10)
    ->Arg(kFlightPoints / 2)
    ->Arg(kFlightPoints)
    ->Unit(benchmark::kMillisecond);

// One more line's points on plots that hold a whole 6-hour flight, against plots that
// hold none: about the same cost when appending is O(1).
void BM_AppendToFullFlight(benchmark::State& state)
{
    const int held = 3 * static_cast<int>(state.range(0)); // three lines a step
    const auto updates = MakeUpdates(kFlightPoints);
    TFlightPlot plot;
    for (int i = 0; i < held; ++i) {
        plot.Append(updates[std::size_t(i)]);
    }
    std::size_t next = std::size_t(held);
    for (auto _ : state) {
        TSeriesUpdate update = updates[next % updates.size()];
        update.time = updates.back().time + 0.1 * static_cast<double>(next); // in order
        plot.Append(update);
        ++next;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["points_per_series"] = plot.PointCount(TSeries::Altitude);
}
BENCHMARK(BM_AppendToFullFlight)->Arg(0)->Arg(kFlightPoints)->Iterations(kFlightPoints / 10);

// A line through the receive pipeline and the flight values with the plots listening
// (hidden), against the pipeline and the flight values alone; the plots' share is the
// difference.
void BM_LineWithPlots(benchmark::State& state)
{
    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    std::unique_ptr<TPlotWindow> plots;
    if (state.range(0) != 0) {
        plots = std::make_unique<TPlotWindow>(flight);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        pipeline.Receive(Flight().batches[i], Flight().times[i]);
        i = (i + 1) % Flight().batches.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 3);
    state.SetLabel(state.range(0) != 0 ? "plots listening" : "pipeline and flight values");
}
BENCHMARK(BM_LineWithPlots)->Arg(0)->Arg(1)->Iterations(kFlightPoints);

// A full redraw of a flight in a 1000 x 720 window, as the window does it (the view
// placed, the value axes fitted, every layer drawn): the whole flight, and the last ten
// minutes, after one hour and after six (216,000 points in each of nine series). The
// redraw a live window makes at every frame costs about the same late in a flight as early.
void BM_Replot(benchmark::State& state)
{
    TReceivePipeline pipeline;
    TFlight flight(pipeline);
    TPlotWindow plots(flight);
    const auto steps = Flight().batches.size() * static_cast<std::size_t>(state.range(1)) / 6;
    for (std::size_t i = 0; i < steps; ++i) {
        pipeline.Receive(Flight().batches[i], Flight().times[i]);
    }
    const auto view =
        state.range(0) != 0 ? TPlotWindow::TView::WholeFlight : TPlotWindow::TView::Follow;
    plots.show();
    if (!QTest::qWaitForWindowExposed(&plots)) {
        state.SkipWithError("the plots window was not shown");
        return;
    }
    QApplication::processEvents();
    const int before = plots.ReplotCount();
    for (auto _ : state) {
        plots.SetView(view);
    }
    if (plots.ReplotCount() - before != static_cast<int>(state.iterations())) {
        state.SkipWithError("not every iteration redrew");
    }
    state.SetLabel((state.range(0) != 0 ? "whole flight, " : "last 10 minutes, ") +
                   std::to_string(state.range(1)) + " h flown");
    state.counters["points_per_series"] = plots.Plot().PointCount(TSeries::Altitude);
}
BENCHMARK(BM_Replot)
    ->ArgNames({"whole", "hours"})
    ->Args({1, 1})
    ->Args({1, 6})
    ->Args({0, 1})
    ->Args({0, 6})
    ->Unit(benchmark::kMillisecond);

// Answers the port setup dialog that FormCreate shows with "OK".
void AcceptSetupDialog()
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            dialog->accept();
        }
    });
    timer->start(10);
}

// The main window against a pseudo-terminal at the pace of a flight, ten lines a second,
// with the plots window closed and open: the process's CPU time per line, reading the
// port, painting and redrawing included. Ten minutes of flight go in first, as the plots
// would hold after a while.
void BM_MainWindowPaced(benchmark::State& state)
{
    constexpr int kSteps = 50; // of three lines: 15 s
    const bool open = state.range(0) != 0;
    test::TPtyPair device;
    TForm37 form(QString::fromStdString(device.slavePath()));
    AcceptSetupDialog();
    form.FormCreate();
    form.show();
    if (open) {
        form.PlotWindow().show();
    }
    if (!QTest::qWaitForWindowExposed(&form)) {
        state.SkipWithError("the main window was not shown");
        return;
    }
    const auto& flight = Flight();
    std::size_t step = 0;
    for (; step < 6000; ++step) {
        form.Pipeline().Receive(flight.batches[step], flight.times[step]);
    }
    QTest::qWait(1000);
    for (auto _ : state) {
        const double cpu = ProcessCpuSeconds();
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < kSteps; ++i, ++step) {
            device.write(flight.batches[step]);
            // The event loop, asleep until something happens, up to the next step.
            QEventLoop loop;
            QTimer::singleShot(std::max<qint64>(0, (i + 1) * 300 - pace.elapsed()), &loop,
                               &QEventLoop::quit);
            loop.exec();
        }
        state.SetIterationTime((ProcessCpuSeconds() - cpu) / (3 * kSteps));
    }
    state.SetLabel(open ? "plots open" : "plots closed");
}
BENCHMARK(BM_MainWindowPaced)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace nolvar

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
