// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "flight/FlightSeries.h"
#include "plots/SeriesOverview.h"

#include <qcustomplot.h>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace nolvar {

// Three plots of a flight on one shared time axis: altitude with vertical rate; pressure
// with temperature; the battery, charging and capacitor voltages with UC max. The time
// runs along the bottom in UTC and along the top as elapsed flight time.
//
// Points are appended at the end of each series (amortised O(1)). Drawing a long flight
// stays fast: each graph draws at most a few points per pixel column (QCustomPlot's
// adaptive sampling), and where a pixel spans more than kOverviewBucketSeconds it draws a
// series' overview (SeriesOverview.h) instead of every point. Time can be zoomed with the
// wheel and panned by dragging; the value axes always fit the data in view.
class TFlightPlot : public QCustomPlot
{
    Q_OBJECT

public:
    static constexpr double kOverviewBucketSeconds = 8.0;

    explicit TFlightPlot(QWidget* parent = nullptr);

    // Adds a record's points; a new flight clears every series first.
    void Append(const TSeriesUpdate& update);
    void Clear();

    // The zero of the elapsed flight time on the top axis.
    void SetFlightTimeOrigin(double seconds);

    // Shows a span of time (seconds since 1970 UTC) and fits the value axes to it. Emits
    // no timeMoved.
    void ShowTime(const QCPRange& range);
    QCPRange ShownTime() const;

    QCPGraph* Graph(TSeries series) const noexcept
    {
        return FGraphs[static_cast<std::size_t>(series)];
    }
    // Every point of a series (the graph may be drawing its overview).
    const QCPGraphDataContainer& Data(TSeries series) const noexcept
    {
        return *FData[static_cast<std::size_t>(series)];
    }
    int PointCount(TSeries series) const noexcept { return Data(series).size(); }
    // Whether the graphs draw the overviews.
    bool ShowsOverview() const noexcept { return FOverviewShown; }

signals:
    // The operator zoomed or panned the time axis: newRange is what is shown now.
    void timeMoved(const QCPRange& newRange, const QCPRange& oldRange);

private:
    struct TValueAxis
    {
        QString label;        // none: the axis is hidden
        double minSpan = 0.0; // the least range it shows
    };

    QCPAxisRect* AddPlot(int row, const TValueAxis& left, const TValueAxis& right);
    void AddGraph(TSeries series, QCPAxis* valueAxis, const QString& name, const QColor& colour,
                  QCPLegend* key);
    // The values a series takes within a span of time; nothing without a point there.
    std::optional<QCPRange> ValueRange(std::size_t series, const QCPRange& time) const;
    void FitValueAxes();
    void ChooseDetail();
    void FollowTimeAxis(const QCPRange& newRange, const QCPRange& oldRange);

    std::array<QCPGraph*, kSeriesCount> FGraphs{};
    std::array<QSharedPointer<QCPGraphDataContainer>, kSeriesCount> FData;
    std::array<std::optional<QCPRange>, kSeriesCount> FExtents{}; // of all points
    std::vector<TSeriesOverview> FOverviews;
    bool FOverviewShown = false;
    QList<QCPAxis*> FTimeAxes; // every time axis of the three plots, kept in step
    QHash<const QCPAxis*, double> FMinSpans;
    QSharedPointer<QCPAxisTickerTime> FElapsedTicker;
    bool FSettingTime = false;
};

} // namespace nolvar
