// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "flight/Flight.h"
#include "flight/LineAge.h"

#include <QElapsedTimer>
#include <QMainWindow>

class QAction;
class QLabel;
class QTimer;
struct QCPRange;

namespace nolvar {

class TFlightPlot;
class TFlightWatch;

// The plots window: the flight's altitude and vertical rate, pressure and temperature, and
// voltages against time, under a header line with the flight values (altitude, maximum,
// vertical rate, phase, burst, time since the last line).
//
// It listens to the flight from its construction to its end and keeps the whole flight,
// shown or not; its points come from the records and their receive times alone, so a
// replayed flight plots as the live one did. When the flight starts afresh (a replay of
// another), so do the plots. Redrawing is throttled: at most ten times
// a second, no more often than the newest point moves by a pixel (every 0.7 s when
// following ten minutes), at least once a second while lines come in view, and never
// while the window is hidden or minimised.
class TPlotWindow : public QMainWindow
{
    Q_OBJECT

public:
    enum class TView
    {
        Follow,      // the newest minutes, moving with each line
        WholeFlight, // from the first line to the newest, growing with each line
        Manual,      // where the operator zoomed or panned to
    };

    static constexpr int kMinReplotIntervalMs = 100;
    static constexpr int kMaxReplotIntervalMs = 1000;
    static constexpr double kDefaultFollowSeconds = 600.0;

    // flight must outlive the window. clock measures the time since the last line.
    explicit TPlotWindow(TFlight& flight, QWidget* parent = nullptr,
                         TLineAge::TClock clock = &std::chrono::steady_clock::now);
    ~TPlotWindow() override;

    TView View() const noexcept { return FView; }
    void SetView(TView view);
    // The span that Follow shows, in seconds; wheel zooming while following changes it.
    double FollowSeconds() const noexcept { return FFollowSeconds; }

    // Shows the watch's predictions (time to landing, timer ends, pressure levels) in a line
    // under the header. The watch must outlive the window.
    void ShowPredictionsOf(const TFlightWatch& watch);

    // Writes the header and the plots, as shown, to a PNG file. Throws std::runtime_error
    // naming the file and the reason when it cannot be written.
    void ExportPng(const QString& path);

    const TFlightSeries& Series() const noexcept { return FFlight.Series(); }
    TFlightPlot& Plot() const noexcept { return *FPlot; }
    // Redraws so far: throttling and hiding show in it.
    int ReplotCount() const noexcept { return FReplotCount; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LineReceived(const TSeriesUpdate& points);
    void FlightRestarted();
    void ScheduleReplot();
    void Replot();
    void ApplyView();
    void UpdateHeader();
    void UpdateAgeTimer();
    void TimeMoved(const QCPRange& newRange, const QCPRange& oldRange);
    void exportPng1Click();
    bool Drawable() const;

    TFlight& FFlight;
    TSubscription FUpdates = 0;
    TSubscription FResets = 0;
    TLineAge FLineAge;
    TFlightPlot* FPlot = nullptr;
    QLabel* FHeader = nullptr;
    QLabel* FPredictions = nullptr;
    const TFlightWatch* FWatch = nullptr;
    QAction* FFollowAction = nullptr;
    QAction* FWholeFlightAction = nullptr;
    QTimer* FReplotTimer = nullptr;
    QTimer* FAgeTimer = nullptr;
    QElapsedTimer FSinceReplot;
    TView FView = TView::Follow;
    double FFollowSeconds = kDefaultFollowSeconds;
    bool FStale = false;
    int FReplotCount = 0;
};

} // namespace nolvar
