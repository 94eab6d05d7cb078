// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The status bar's own indicators, after the timers' four panels: the flight watch's alarms,
// the link, the time since the last line, recording, a replay and sharing, each a short
// state in one strip. The
// window is fixed in width and the panels take most of it, so the strip decides, in one
// place, how wide each indicator is: whole, the more important first, while that fits; then
// those that call for action (the alert tone), then the others, share what is left, and are
// elided. Every indicator keeps its whole text in its tooltip and its accessible
// description.
//
// A new indicator joins with one value of TIndicator and one row of kIndicators (its name,
// rank and elision), and shows its state with Show().

#include <QLabel>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

namespace nolvar {

enum class TIndicator
{
    AlarmState,  // the newest active alarm and how many are active
    LinkState,   // the serial link: lost, restored, none, closed for a replay
    LineAge,     // the time since the last line
    RecordState, // the flight log being recorded, or why not
    ReplayState, // the replay of a flight log and where it is
    MqttState,   // sharing the flight over MQTT
};

struct TIndicatorRow
{
    TIndicator which;
    const char* name; // the label's object name
    int rank;         // 0 the most important: the first to be made whole
    // Where the text gives way: in the middle for texts that name a port or a file between
    // the state and its time or reason, at the end for texts that begin with what matters.
    Qt::TextElideMode elide;
};

// Every indicator, in its order on screen. An alarm ranks first, as it is shown only when
// the operator must look; then the time since the last line: it is short, and the first
// thing to watch in flight.
inline constexpr TIndicatorRow kIndicators[] = {
    {TIndicator::AlarmState, "AlarmState", 0, Qt::ElideRight},
    {TIndicator::LinkState, "LinkState", 2, Qt::ElideMiddle},
    {TIndicator::LineAge, "LineAge", 1, Qt::ElideRight},
    {TIndicator::RecordState, "RecordState", 3, Qt::ElideMiddle},
    {TIndicator::ReplayState, "ReplayState", 4, Qt::ElideRight},
    {TIndicator::MqttState, "MqttState", 5, Qt::ElideRight},
};
inline constexpr std::size_t kIndicatorCount = std::size(kIndicators);

// Alert: something the operator must act on; shown in the alarm colour.
enum class TTone
{
    Normal,
    Alert,
};

// One indicator: a label that paints as much of its text as its width allows, elided
// (text() is always the whole text, as the accessibility interface reads it).
class TStatusIndicator : public QLabel
{
    Q_OBJECT

public:
    TStatusIndicator(Qt::TextElideMode elide, QWidget* parent);

    // What the indicator shows at its present width: the whole text, or the text elided.
    QString ShownText() const;
    // The width of the whole text, and the least width at which it still says something.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int FrameExtent() const;

    Qt::TextElideMode FElide;
};

// The least and the whole width of an indicator, its rank (0 the most important) and
// whether it calls for action.
struct TWidthWish
{
    int least = 0;
    int wanted = 0;
    int rank = 0;
    bool urgent = false;
};

// Widths for indicators side by side within `available` pixels, `spacing` between two shown
// ones. Everyone gets at least its least width; when even that does not fit, the least
// important by rank get 0 (not shown). What is left makes them whole in the order of their
// rank until one does not fit; from that one on, the urgent ones share the rest first, then
// the others, equally, where one that lacks less than its share takes only what it lacks.
// A wanted width below the least counts as the least.
std::vector<int> AllotWidths(const std::vector<TWidthWish>& wishes, int available, int spacing);

class TStatusIndicators : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusIndicators(QWidget* parent = nullptr);

    // Shows text in an indicator, detail (more lines, for example what was damaged) after it
    // in its tooltip and accessible description. An empty text hides the indicator.
    void Show(TIndicator which, const QString& text, const QString& detail = {},
              TTone tone = TTone::Normal);
    TStatusIndicator& Indicator(TIndicator which) const;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Arrange();

    std::array<TStatusIndicator*, kIndicatorCount> FIndicators{};
    std::array<TTone, kIndicatorCount> FTones{};
};

} // namespace nolvar
