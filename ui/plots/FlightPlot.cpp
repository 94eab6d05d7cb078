// SPDX-License-Identifier: GPL-3.0-or-later
#include "plots/FlightPlot.h"

#include "flight/FlightTexts.h"

#include <QApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace nolvar {

namespace {

// Elapsed flight time: the tick's distance from the ticker's origin, "H:MM:SS".
class TElapsedTicker : public QCPAxisTickerTime
{
protected:
    // Locale, format and precision are ignored; only the distance counts. With the origin at 1000
    // s, a tick at 4661 s is 3661 s into the flight and reads 1:01:01.
    QString getTickLabel(double tick, const QLocale&, QChar, int) override
    {
        return QString::fromStdString(ElapsedText(tick - tickOrigin()));
    }
};

// One series' look and place. The constructor makes a graph from each row and uses plot as the
// index of both the axis rectangle and its key.
struct TSeriesStyle
{
    TSeries series;
    int plot;       // 0 = altitude, 1 = pressure, 2 = voltages
    bool rightAxis; // drawn against the plot's right value axis
    const char* name;
    QRgb colour;
    QCPGraph::LineStyle line = QCPGraph::lsLine;
};

// Rows must stand in the numeric order of TSeries, one for each series: AddGraph appends an
// overview per row, while Append and ChooseDetail look overviews up by the series' number.
const TSeriesStyle kStyles[kSeriesCount] = {
    {TSeries::Altitude, 0, false, "altitude (m)", 0x4ca3f0},
    {TSeries::VerticalRate, 0, true, "vertical rate (m/s)", 0xf0a040},
    {TSeries::Pressure, 1, false, "pressure (hPa)", 0x60c060},
    // Sky blue beside the pressure's green: told apart also by the colour-blind.
    {TSeries::FilteredPressure, 1, false, "filtered pressure (hPa)", 0x56b4e9},
    {TSeries::Temperature, 1, true, "temperature (\u00b0C)", 0xe05050},
    {TSeries::Battery, 2, false, "battery (V)", 0xe0c040},
    {TSeries::Charging, 2, false, "charging (V)", 0x40c0c0},
    {TSeries::Capacitor, 2, false, "capacitor (V)", 0xc060e0},
    {TSeries::UcMax, 2, false, "UC max (V)", 0xa0a0a0, QCPGraph::lsStepLeft},
};

void StyleAxis(QCPAxis* axis, const QColor& text, const QColor& grid)
{
    axis->setBasePen(QPen(text));
    axis->setTickPen(QPen(text));
    axis->setSubTickPen(QPen(text));
    axis->setTickLabelColor(text);
    axis->setLabelColor(text);
    // A pen of width 0 is cosmetic: one pixel wide at any scale.
    axis->grid()->setPen(QPen(grid, 0, Qt::SolidLine));
}

// The range widened a little, so that no line runs along the frame.
QCPRange WithMargin(const QCPRange& range)
{
    // A range of 0 to 100 gets 5 on either side. A flat one at 1000 gets 1, from the second term,
    // which is never below 0.001, so the result always has some height.
    const double margin =
        std::max(range.size() * 0.05, std::max(std::abs(range.upper), 1.0) * 1e-3);
    return {range.lower - margin, range.upper + margin};
}

} // namespace

TFlightPlot::TFlightPlot(QWidget* parent) : QCustomPlot(parent)
{
    setObjectName(QStringLiteral("FlightPlot"));
    // Lines are drawn without antialiasing: a full flight redraws within a frame.
    setNotAntialiasedElements(QCP::aeAll);
    setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    // Nothing is drawn on the overlay (no selection rectangle): in a buffer of its own it
    // would only be cleared and copied over the plots at every replot.
    if (QCPLayer* overlay = layer(QStringLiteral("overlay"))) {
        overlay->setMode(QCPLayer::lmLogical);
    }
    // AddGraph puts each graph into the key of its own plot instead.
    setAutoAddPlottableToLegend(false);

    const QPalette palette = QApplication::palette();
    const QColor text = palette.color(QPalette::Text);
    QColor grid = text;
    grid.setAlpha(60);
    setBackground(palette.color(QPalette::Base));

    // Takes out the axis rectangle that QCustomPlot starts with, so that the rows are free and
    // axisRect(0) is one of the three plots made here.
    plotLayout()->clear();
    auto* margins = new QCPMarginGroup(this);
    std::array<QCPAxisRect*, 3> plots = {
        AddPlot(0, {QStringLiteral("altitude (m)"), 100.0},
                {QStringLiteral("vertical rate (m/s)"), 2.0}),
        AddPlot(1, {QStringLiteral("pressure (hPa)"), 5.0},
                {QStringLiteral("temperature (\u00b0C)"), 2.0}),
        AddPlot(2, {QStringLiteral("voltage (V)"), 1.0}, {}),
    };
    std::array<QCPLegend*, 3> legends{};
    for (std::size_t i = 0; i < plots.size(); ++i) {
        QCPAxisRect* plot = plots[i];
        // The shared group gives the plots equal left and right margins, so the same moment lies
        // in the same pixel column in each of them, and one plot's width stands for all.
        plot->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        for (QCPAxis* axis : plot->axes()) {
            StyleAxis(axis, text, grid);
        }
        // Each plot's key in one line above it, where it never hides a line.
        auto* key = new QCPLegend;
        // Keys take rows 0, 2 and 4, and AddPlot has put the plots in rows 1, 3 and 5.
        const int keyRow = 2 * static_cast<int>(i);
        plotLayout()->addElement(keyRow, 0, key);
        // A stretch factor must be above zero; one this small leaves the spare height to the
        // plots.
        plotLayout()->setRowStretchFactor(keyRow, 0.001);
        // Only after addElement: a layer is looked up by name in the parent plot, which the key
        // gets when it is added.
        key->setLayer(QStringLiteral("legend"));
        key->setFillOrder(QCPLayoutGrid::foColumnsFirst);
        key->setBrush(Qt::NoBrush);
        key->setBorderPen(Qt::NoPen);
        key->setTextColor(text);
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        key->setFont(small);
        legends[i] = key;
    }

    auto utc = QSharedPointer<QCPAxisTickerDateTime>::create();
    // Without this the ticker would write local time.
    utc->setDateTimeSpec(Qt::UTC);
    utc->setDateTimeFormat(QStringLiteral("HH:mm:ss"));
    FElapsedTicker = QSharedPointer<TElapsedTicker>::create();
    for (std::size_t i = 0; i < plots.size(); ++i) {
        QCPAxis* bottom = plots[i]->axis(QCPAxis::atBottom);
        QCPAxis* top = plots[i]->axis(QCPAxis::atTop);
        bottom->setTicker(utc);
        // The three plots share one time range, so the UTC labels stand only under the lowest and
        // the flight time only over the uppermost.
        bottom->setTickLabels(i + 1 == plots.size());
        top->setTicker(FElapsedTicker);
        top->setVisible(i == 0);
        top->setTickLabels(i == 0);
        top->grid()->setVisible(false);
        // The hidden top axes are listed too. The first entry, the uppermost plot's bottom axis,
        // is the one ShownTime reads and whose signal is connected below.
        FTimeAxes << bottom << top;
    }
    plots.back()->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("UTC"));
    plots.front()->axis(QCPAxis::atTop)->setLabel(QStringLiteral("flight time"));
    for (QCPAxisRect* plot : plots) {
        // A drag or the wheel over any plot acts on the time axes of all three. The empty second
        // list leaves the value axes to FitValueAxes. This needs FTimeAxes complete, hence a loop
        // of its own.
        plot->setRangeDragAxes(FTimeAxes, {});
        plot->setRangeZoomAxes(FTimeAxes, {});
        plot->setRangeDrag(Qt::Horizontal);
        plot->setRangeZoom(Qt::Horizontal);
    }
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);

    for (const TSeriesStyle& style : kStyles) {
        QCPAxisRect* plot = plots[static_cast<std::size_t>(style.plot)];
        QCPAxis* valueAxis = plot->axis(style.rightAxis ? QCPAxis::atRight : QCPAxis::atLeft);
        AddGraph(style.series, valueAxis, QString::fromUtf8(style.name), QColor(style.colour),
                 legends[static_cast<std::size_t>(style.plot)]);
        QCPGraph* graph = Graph(style.series);
        graph->setLineStyle(style.line);
    }

    // One axis speaks for all six; connecting each would refit the value axes and report the same
    // gesture six times.
    connect(FTimeAxes.front(), qOverload<const QCPRange&, const QCPRange&>(&QCPAxis::rangeChanged),
            this, &TFlightPlot::FollowTimeAxis);
}

QCPAxisRect* TFlightPlot::AddPlot(int row, const TValueAxis& left, const TValueAxis& right)
{
    auto* plot = new QCPAxisRect(this);
    plotLayout()->addElement(2 * row + 1, 0, plot); // below its key
    QCPAxis* leftAxis = plot->axis(QCPAxis::atLeft);
    leftAxis->setLabel(left.label);
    // FitValueAxes looks the least span up by axis. A hidden right axis is entered as well, with
    // 0.
    FMinSpans.insert(leftAxis, left.minSpan);
    QCPAxis* rightAxis = plot->axis(QCPAxis::atRight);
    rightAxis->setVisible(!right.label.isEmpty());
    rightAxis->setLabel(right.label);
    rightAxis->grid()->setVisible(false);
    FMinSpans.insert(rightAxis, right.minSpan);
    return plot;
}

void TFlightPlot::AddGraph(TSeries series, QCPAxis* valueAxis, const QString& name,
                           const QColor& colour, QCPLegend* key)
{
    // Graphs hang on the bottom axis only; the top one just carries the same range with other
    // labels.
    QCPAxis* timeAxis = valueAxis->axisRect()->axis(QCPAxis::atBottom);
    QCPGraph* graph = addGraph(timeAxis, valueAxis);
    graph->setName(name);
    // Solid pens of one pixel: QCustomPlot draws them as one polyline, any other pen
    // segment by segment, several times slower.
    graph->setPen(QPen(colour, 1));
    graph->setAdaptiveSampling(true);
    graph->addToLegend(key);
    const auto index = static_cast<std::size_t>(series);
    FGraphs[index] = graph;
    // Shares the graph's own container. It keeps every point reachable, and growing, while
    // ChooseDetail has the graph draw the overview.
    FData[index] = graph->data();
    FOverviews.emplace_back(kOverviewBucketSeconds);
}

// Each point goes to three places that must stay in step: the full series, its overview and its
// extent. Axes are not touched and nothing is redrawn; that is left to the caller.
void TFlightPlot::Append(const TSeriesUpdate& update)
{
    for (const TSeriesPoint& point : update.Points()) {
        const auto series = static_cast<std::size_t>(point.series);
        FData[series]->add(QCPGraphData(update.time, point.value));
        FOverviews[series].Add(update.time, point.value);
        std::optional<QCPRange>& extent = FExtents[series];
        // The first point gives an extent of no height, later ones widen it: 5, 3, 8 give 5 to 5,
        // 3 to 5, 3 to 8.
        extent = extent ? QCPRange(std::min(extent->lower, point.value),
                                   std::max(extent->upper, point.value))
                        : QCPRange(point.value, point.value);
    }
}

// The containers are emptied, not replaced, because the graphs share them. The axes keep their
// ranges until the next ShowTime.
void TFlightPlot::Clear()
{
    for (std::size_t series = 0; series < kSeriesCount; ++series) {
        FData[series]->clear();
        FOverviews[series].Clear();
    }
    FExtents.fill(std::nullopt);
}

void TFlightPlot::SetFlightTimeOrigin(double seconds)
{
    // The origin also places the ticks, so they fall on round flight times even if the flight
    // began at an odd second.
    FElapsedTicker->setTickOrigin(seconds);
}

void TFlightPlot::ShowTime(const QCPRange& range)
{
    // setRange emits rangeChanged at once. Without the flag FollowTimeAxis would take this for the
    // operator's hand, and the plots window would leave its view at every redraw.
    FSettingTime = true;
    for (QCPAxis* axis : FTimeAxes) {
        axis->setRange(range);
    }
    FSettingTime = false;
    // Both steps read ShownTime, so they come after the axes are set.
    ChooseDetail();
    FitValueAxes();
}

QCPRange TFlightPlot::ShownTime() const
{
    return FTimeAxes.front()->range();
}

void TFlightPlot::FollowTimeAxis(const QCPRange& newRange, const QCPRange& oldRange)
{
    if (FSettingTime) {
        return;
    }
    ChooseDetail();
    FitValueAxes();
    // Emitted last, with the plot already fitted, because a listener may call ShowTime from here;
    // the flag keeps that from coming back as another move.
    emit timeMoved(newRange, oldRange);
}

void TFlightPlot::ChooseDetail()
{
    // At least 1, since a plot not yet laid out may have no width to divide by.
    const int width = std::max(1, axisRect(0)->width());
    // On a plot 800 pixels wide the overview starts at 800 * 8 = 6400 s in view; ten minutes there
    // are 0.75 s a pixel and draw every point.
    const bool overview = ShownTime().size() / width >= kOverviewBucketSeconds;
    // The containers are swapped only when the threshold is crossed, not at every redraw.
    if (overview == FOverviewShown) {
        return;
    }
    FOverviewShown = overview;
    for (std::size_t series = 0; series < kSeriesCount; ++series) {
        FGraphs[series]->setData(overview ? FOverviews[series].Data() : FData[series]);
    }
}

std::optional<QCPRange> TFlightPlot::ValueRange(std::size_t series, const QCPRange& time) const
{
    const QCPGraphDataContainer& points = *FData[series];
    // Also guards the step back from constEnd below, which needs at least one point.
    if (points.isEmpty()) {
        return std::nullopt;
    }
    // A view of the whole series needs no pass over its points.
    if (time.lower <= points.constBegin()->key && time.upper >= (points.constEnd() - 1)->key) {
        return FExtents[series];
    }
    bool found = false;
    // Asks the graph, so in a wide view the overview's fewer points are searched rather than the
    // full series.
    const QCPRange range = FGraphs[series]->getValueRange(found, QCP::sdBoth, time);
    return found ? std::optional(range) : std::nullopt;
}

void TFlightPlot::FitValueAxes()
{
    const QCPRange time = ShownTime();
    for (QCPAxisRect* plot : axisRects()) {
        for (QCPAxis* axis : {plot->axis(QCPAxis::atLeft), plot->axis(QCPAxis::atRight)}) {
            std::optional<QCPRange> range;
            for (std::size_t series = 0; series < kSeriesCount; ++series) {
                // An axis may carry several series, as the left one of the voltages does; its
                // range is the union of theirs.
                if (FGraphs[series]->valueAxis() != axis) {
                    continue;
                }
                if (const auto r = ValueRange(series, time)) {
                    range = range ? QCPRange(std::min(range->lower, r->lower),
                                             std::max(range->upper, r->upper))
                                  : *r;
                }
            }
            // An axis with no point in view keeps the range it had.
            if (range) {
                // Noise of a steady value is not blown up to the plot's height.
                const double missing = FMinSpans.value(axis) - range->size();
                // An altitude between 500 and 520 m spans 20 of the least 100, so 40 is added on
                // each side: 460 to 560, then 455 to 565 with the margin. A wider range gives a
                // negative number here and stays as it is.
                if (missing > 0.0) {
                    *range = QCPRange(range->lower - missing / 2, range->upper + missing / 2);
                }
                axis->setRange(WithMargin(*range));
            }
        }
    }
}

} // namespace nolvar
