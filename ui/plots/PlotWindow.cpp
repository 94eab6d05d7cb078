// SPDX-License-Identifier: GPL-3.0-or-later
#include "plots/PlotWindow.h"

#include "flight/FlightTexts.h"
#include "plots/FlightPlot.h"
#include "watch/FlightWatch.h"
#include "widgets/ErrorBox.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace nolvar {

namespace {

constexpr int kAgeTickMs = 1000;
constexpr double kFollowAhead = 0.02; // of the span, room after the newest point
// The least time that the whole flight view shows, so that a first single line still gives a range
// with some width.
constexpr double kSingleMomentSeconds = 60.0;

} // namespace

// Subscribing comes last, when the labels, the plot and the timers that the callbacks use all
// exist. SetView draws nothing yet, as the window is not visible; showEvent does the first redraw.
TPlotWindow::TPlotWindow(TFlight& flight, QWidget* parent, TLineAge::TClock clock)
    : QMainWindow(parent), FFlight(flight), FLineAge(std::move(clock))
{
    setObjectName(QStringLiteral("PlotWindow"));
    setWindowTitle(QStringLiteral("nolvar - plots"));
    setWindowFlag(Qt::Window);
    resize(1000, 720);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("PlotArea"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    FHeader = new QLabel(central);
    FHeader->setObjectName(QStringLiteral("FlightValues"));
    FHeader->setTextFormat(Qt::PlainText);
    QFont bold = FHeader->font();
    bold.setBold(true);
    FHeader->setFont(bold);
    layout->addWidget(FHeader);
    FPredictions = new QLabel(central);
    FPredictions->setObjectName(QStringLiteral("FlightPredictions"));
    FPredictions->setTextFormat(Qt::PlainText);
    FPredictions->hide();
    layout->addWidget(FPredictions);
    FPlot = new TFlightPlot(central);
    layout->addWidget(FPlot, 1);
    setCentralWidget(central);

    QToolBar* tools = addToolBar(QStringLiteral("plots"));
    tools->setObjectName(QStringLiteral("PlotTools"));
    tools->setMovable(false);
    FFollowAction = tools->addAction(QStringLiteral("follow"));
    FFollowAction->setObjectName(QStringLiteral("follow1"));
    FFollowAction->setToolTip(QStringLiteral("Show the last minutes, moving with each line"));
    FWholeFlightAction = tools->addAction(QStringLiteral("whole flight"));
    FWholeFlightAction->setObjectName(QStringLiteral("wholeflight1"));
    auto* views = new QActionGroup(this);
    // At most one view is checked, and both can be off, which is how TView::Manual looks.
    views->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* action : {FFollowAction, FWholeFlightAction}) {
        action->setCheckable(true);
        views->addAction(action);
    }
    tools->addSeparator();
    QAction* exportPng1 = tools->addAction(QStringLiteral("export PNG..."));
    exportPng1->setObjectName(QStringLiteral("exportpng1"));

    // triggered comes from the operator alone, not from setChecked, so SetView can set the check
    // marks without calling itself. Clicking the checked view unchecks it, and SetView checks it
    // again.
    connect(FFollowAction, &QAction::triggered, this, [this] { SetView(TView::Follow); });
    connect(FWholeFlightAction, &QAction::triggered, this, [this] { SetView(TView::WholeFlight); });
    connect(exportPng1, &QAction::triggered, this, GuardedSlot([this] { exportPng1Click(); }));
    connect(FPlot, &TFlightPlot::timeMoved, this, &TPlotWindow::TimeMoved);

    FReplotTimer = new QTimer(this);
    // A running timer means that a redraw is due; lines arriving meanwhile are drawn by that same
    // redraw.
    FReplotTimer->setSingleShot(true);
    connect(FReplotTimer, &QTimer::timeout, this, &TPlotWindow::Replot);
    FAgeTimer = new QTimer(this);
    FAgeTimer->setInterval(kAgeTickMs);
    connect(FAgeTimer, &QTimer::timeout, this, &TPlotWindow::UpdateHeader);

    SetView(TView::Follow);
    UpdateHeader();
    FUpdates = FFlight.Subscribe(
        [this](const TReceivedLinePtr&, const TSeriesUpdate& points) { LineReceived(points); });
    FResets = FFlight.SubscribeResets([this] { FlightRestarted(); });
}

// The callbacks hold this window's pointer and the flight lives on, so they have to be taken back
// here.
TPlotWindow::~TPlotWindow()
{
    FFlight.Unsubscribe(FUpdates);
    FFlight.Unsubscribe(FResets);
}

// The points are stored whether or not the window can be seen; ScheduleReplot alone decides about
// drawing.
void TPlotWindow::LineReceived(const TSeriesUpdate& points)
{
    FLineAge.Heard();
    FPlot->Append(points);
    ScheduleReplot();
}

void TPlotWindow::FlightRestarted()
{
    FPlot->Clear();
    FLineAge.Forget();
    ScheduleReplot();
}

bool TPlotWindow::Drawable() const
{
    return isVisible() && !isMinimized();
}

void TPlotWindow::ScheduleReplot()
{
    if (!Drawable() || FReplotTimer->isActive()) {
        return;
    }
    const QCPRange shown = FPlot->ShownTime();
    // After a restart LastTime is empty, and an empty optional is not greater than any number, so
    // the cleared plots are redrawn in a manual view too.
    if (FView == TView::Manual && Series().LastTime() > shown.upper) {
        return; // the new points are out of view; the header still ticks every second
    }
    // No sooner than the newest point moves by a pixel, and at least once a second.
    const double msPerPixel = shown.size() * 1000.0 / std::max(1, FPlot->axisRect(0)->width());
    // 612 s across 875 pixels is 699 ms a pixel. Two hours across 900 would be 8000 ms and are
    // held to 1000.
    const qint64 interval = std::clamp<qint64>(static_cast<qint64>(msPerPixel),
                                               kMinReplotIntervalMs, kMaxReplotIntervalMs);
    // Before the first redraw the whole interval counts as passed, so that one starts without
    // delay.
    const qint64 since = FSinceReplot.isValid() ? FSinceReplot.elapsed() : interval;
    // Only the rest of the interval is waited for: 450 ms if the last redraw was 250 ms ago and
    // the interval is 700. When it has already passed, the timer fires in the next round of the
    // event loop.
    FReplotTimer->start(static_cast<int>(std::max<qint64>(0, interval - since)));
}

void TPlotWindow::Replot()
{
    // Replot is also called directly, by SetView and when the window appears; a redraw still
    // pending would then be one too many.
    FReplotTimer->stop();
    if (!Drawable()) {
        return;
    }
    if (const auto origin = Series().FlightTimeOrigin()) {
        FPlot->SetFlightTimeOrigin(*origin);
    }
    ApplyView();
    UpdateHeader();
    UpdateAgeTimer();
    // The plot is drawn now, but the widget's repaint is queued with Qt's other ones.
    FPlot->replot(QCustomPlot::rpQueuedRefresh);
    FSinceReplot.start();
    ++FReplotCount;
}

void TPlotWindow::ApplyView()
{
    const auto last = Series().LastTime();
    if (!last || FView == TView::Manual) {
        FPlot->ShowTime(FPlot->ShownTime()); // the value axes still fit the data in view
        return;
    }
    if (FView == TView::Follow) {
        // A flight shorter than the span grows from the left edge.
        const double end = std::max(*last, *Series().FirstTime() + FFollowSeconds);
        // With 600 s to follow, a flight from 1000 to 1100 shows 1000 to 1612; once the newest
        // point is at 2000 it shows 1400 to 2012.
        FPlot->ShowTime(QCPRange(end - FFollowSeconds, end + FFollowSeconds * kFollowAhead));
        return;
    }
    double first = *Series().FirstTime();
    // A single line at 1000 shows 940 to 1001.2.
    if (*last - first < kSingleMomentSeconds) {
        first = *last - kSingleMomentSeconds;
    }
    FPlot->ShowTime(QCPRange(first, *last + (*last - first) * kFollowAhead));
}

// A window that can't be drawn only notes the view; the redraw when it appears applies it.
void TPlotWindow::SetView(TView view)
{
    FView = view;
    FFollowAction->setChecked(view == TView::Follow);
    FWholeFlightAction->setChecked(view == TView::WholeFlight);
    if (Drawable()) {
        Replot();
    }
}

void TPlotWindow::TimeMoved(const QCPRange& newRange, const QCPRange& oldRange)
{
    // Panning keeps the span except for rounding, which the relative tolerance absorbs: for 612 s
    // it is about 0.6 ms.
    const bool zoomed = std::abs(newRange.size() - oldRange.size()) > 1e-6 * oldRange.size();
    if (FView == TView::Follow && zoomed) {
        // Takes off the room that ApplyView adds after the newest point: 306 s shown means 300 s
        // followed. Otherwise the span would grow by 2% with each zoom.
        FFollowSeconds = newRange.size() / (1.0 + kFollowAhead);
        ApplyView();
        return;
    }
    // Panning away from the newest lines, or any move in the whole flight view, hands the range to
    // the operator.
    if (FView != TView::Manual) {
        SetView(TView::Manual);
    }
}

void TPlotWindow::ShowPredictionsOf(const TFlightWatch& watch)
{
    FWatch = &watch;
    UpdateHeader();
}

// Runs at every redraw and every second from FAgeTimer, so labels and style are touched only when
// they change, which spares Qt laying them out again.
void TPlotWindow::UpdateHeader()
{
    if (FWatch != nullptr) {
        const QString predictions = QString::fromStdString(PredictionsText(FWatch->Predictions()));
        if (FPredictions->text() != predictions) {
            FPredictions->setText(predictions);
            // Without predictions the line is hidden and its height goes to the plot.
            FPredictions->setVisible(!predictions.isEmpty());
        }
    }
    const auto age = FLineAge.Age();
    const QString text = QString::fromStdString(FlightHeaderText(Series().Values(), age));
    if (FHeader->text() != text) {
        FHeader->setText(text);
    }
    const bool stale = FLineAge.Stale();
    if (stale != FStale) {
        FStale = stale;
        FHeader->setStyleSheet(stale ? QStringLiteral("color: #ff6060;") : QString());
    }
}

// The timer runs only while there is an age to count and a window to show it in. Call this after
// anything that may change either.
void TPlotWindow::UpdateAgeTimer()
{
    const bool wanted = Drawable() && FLineAge.Age().has_value();
    if (wanted && !FAgeTimer->isActive()) {
        FAgeTimer->start();
    } else if (!wanted && FAgeTimer->isActive()) {
        FAgeTimer->stop();
    }
}

void TPlotWindow::showEvent(QShowEvent* event)
{
    // Lines received while hidden were stored but not drawn; this redraw catches up with them.
    QMainWindow::showEvent(event);
    Replot();
}

void TPlotWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    FReplotTimer->stop();
    UpdateAgeTimer();
}

void TPlotWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimising need not hide the window in Qt's sense, so the state change has to stop and
    // restart the work as well.
    if (event->type() == QEvent::WindowStateChange) {
        if (Drawable()) {
            Replot();
        } else {
            FReplotTimer->stop();
            UpdateAgeTimer();
        }
    }
}

void TPlotWindow::ExportPng(const QString& path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Grabs the central widget, so the header and predictions are in the picture and the toolbar
    // is not. It is encoded in memory before the file is opened.
    centralWidget()->grab().save(&buffer, "PNG");
    // Written here rather than by the image writer, so that a full disk is told as such.
    QFile file(path);
    // QFile buffers its writes, so an error may show only at the flush; a short write counts as a
    // failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.flush()) {
        throw std::runtime_error(QStringLiteral("The plots could not be written to %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    }
}

void TPlotWindow::exportPng1Click()
{
    const QString suggested =
        QStringLiteral("nolvar-plots-%1.png")
            .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("export plots"), suggested, QStringLiteral("PNG images (*.png)"));
    // An empty path means that the dialog was cancelled.
    if (!path.isEmpty()) {
        ExportPng(path);
    }
}

} // namespace nolvar
