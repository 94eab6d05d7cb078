// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/StatusIndicators.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace nolvar {

namespace {

// Each indicator has one row, so that each has its label.
constexpr bool EveryIndicatorOnce()
{
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        int rows = 0;
        for (const TIndicatorRow& row : kIndicators) {
            rows += static_cast<std::size_t>(row.which) == i ? 1 : 0;
        }
        if (rows != 1) {
            return false;
        }
    }
    return true;
}
static_assert(EveryIndicatorOnce(), "every TIndicator needs one row in kIndicators");

constexpr int kSpacing = 8;
// An elided indicator keeps room for about this many characters and the ellipsis.
constexpr int kLeastCharacters = 5;
const QColor kAlertColour(0xff, 0x60, 0x60); // as the plots window's stale header

} // namespace

TStatusIndicator::TStatusIndicator(Qt::TextElideMode elide, QWidget* parent)
    : QLabel(parent), FElide(elide)
{
    setTextFormat(Qt::PlainText);
}

int TStatusIndicator::FrameExtent() const
{
    const QMargins margins = contentsMargins();
    return 2 * frameWidth() + margins.left() + margins.right();
}

QString TStatusIndicator::ShownText() const
{
    return fontMetrics().elidedText(text(), FElide, contentsRect().width());
}

QSize TStatusIndicator::sizeHint() const
{
    // Rounded up: the elision measures the text to fractions of a pixel.
    const auto textWidth =
        static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    return {textWidth + FrameExtent(), QLabel::sizeHint().height()};
}

QSize TStatusIndicator::minimumSizeHint() const
{
    const int least = fontMetrics().averageCharWidth() * kLeastCharacters +
                      fontMetrics().horizontalAdvance(QChar(0x2026)) + FrameExtent();
    return {std::min(least, sizeHint().width()), QLabel::minimumSizeHint().height()};
}

void TStatusIndicator::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

std::vector<int> AllotWidths(const std::vector<TWidthWish>& wishes, int available, int spacing)
{
    std::vector<std::size_t> byRank(wishes.size());
    std::iota(byRank.begin(), byRank.end(), std::size_t{0});
    std::stable_sort(byRank.begin(), byRank.end(), [&wishes](std::size_t a, std::size_t b) {
        return wishes[a].rank < wishes[b].rank;
    });

    // Each shown indicator but one takes the spacing as well: count it with each, and once
    // more with the room.
    int left = available + spacing;
    std::size_t shown = 0;
    for (const std::size_t i : byRank) {
        if (wishes[i].least + spacing > left) {
            break;
        }
        left -= wishes[i].least + spacing;
        ++shown;
    }
    std::vector<int> widths(wishes.size(), 0);
    for (std::size_t k = 0; k < shown; ++k) {
        widths[byRank[k]] = wishes[byRank[k]].least;
    }

    const auto lacks = [&](std::size_t i) {
        return std::max(wishes[i].wanted, wishes[i].least) - widths[i];
    };
    // Whole, the more important first, as long as that fits.
    std::size_t whole = 0;
    for (; whole < shown && lacks(byRank[whole]) <= left; ++whole) {
        left -= lacks(byRank[whole]);
        widths[byRank[whole]] += lacks(byRank[whole]);
    }
    // The others share the rest equally, the urgent ones first; one that lacks less than
    // its share takes only what it lacks. The neediest come last, so that each gets the
    // share of those still waiting.
    for (const bool urgent : {true, false}) {
        std::vector<std::size_t> sharing;
        for (std::size_t k = whole; k < shown; ++k) {
            if (wishes[byRank[k]].urgent == urgent) {
                sharing.push_back(byRank[k]);
            }
        }
        std::stable_sort(sharing.begin(), sharing.end(),
                         [&](std::size_t a, std::size_t b) { return lacks(a) < lacks(b); });
        for (std::size_t k = 0; k < sharing.size(); ++k) {
            const int waiting = static_cast<int>(sharing.size() - k);
            const int more = std::min(lacks(sharing[k]), left / waiting);
            widths[sharing[k]] += more;
            left -= more;
        }
    }
    return widths;
}

TStatusIndicators::TStatusIndicators(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StatusIndicators"));
    // The status bar gives the strip what the panels leave; the strip shares it out.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (const TIndicatorRow& row : kIndicators) {
        auto* indicator = new TStatusIndicator(row.elide, this);
        indicator->setObjectName(QLatin1String(row.name));
        indicator->hide();
        FIndicators[static_cast<std::size_t>(row.which)] = indicator;
    }
}

TStatusIndicator& TStatusIndicators::Indicator(TIndicator which) const
{
    return *FIndicators.at(static_cast<std::size_t>(which)); // throws for one without a row
}

void TStatusIndicators::Show(TIndicator which, const QString& text, const QString& detail,
                             TTone tone)
{
    TStatusIndicator& indicator = Indicator(which);
    TTone& shownTone = FTones.at(static_cast<std::size_t>(which));
    const QString whole = detail.isEmpty() ? text : text + QLatin1Char('\n') + detail;
    if (indicator.text() == text && indicator.toolTip() == whole && shownTone == tone) {
        return; // the time since the last line is shown again every second
    }
    if (tone != shownTone) {
        QPalette colours; // nothing of its own: the strip's colours
        if (tone == TTone::Alert) {
            colours.setColor(QPalette::WindowText, kAlertColour);
        }
        indicator.setPalette(colours);
        shownTone = tone;
    }
    indicator.setText(text);
    indicator.setToolTip(whole);
    indicator.setAccessibleDescription(whole);
    Arrange();
}

QSize TStatusIndicators::sizeHint() const
{
    return {0, FIndicators.front()->sizeHint().height()};
}

void TStatusIndicators::resizeEvent(QResizeEvent* /*event*/)
{
    Arrange();
}

void TStatusIndicators::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        Arrange();
    }
}

void TStatusIndicators::Arrange()
{
    std::vector<TStatusIndicator*> candidates;
    std::vector<TWidthWish> wishes;
    for (const TIndicatorRow& row : kIndicators) {
        TStatusIndicator* indicator = FIndicators[static_cast<std::size_t>(row.which)];
        if (indicator->text().isEmpty()) {
            indicator->hide();
            continue;
        }
        candidates.push_back(indicator);
        wishes.push_back({indicator->minimumSizeHint().width(), indicator->sizeHint().width(),
                          row.rank, FTones[static_cast<std::size_t>(row.which)] == TTone::Alert});
    }
    const std::vector<int> widths = AllotWidths(wishes, width(), kSpacing);
    // Those that found no room at all are still read in the strip's own tooltip.
    QStringList crowdedOut;
    int x = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        TStatusIndicator* indicator = candidates[i];
        if (widths[i] == 0) {
            indicator->hide();
            crowdedOut << indicator->toolTip();
            continue;
        }
        indicator->setGeometry(x, 0, widths[i], height());
        indicator->show();
        x += widths[i] + kSpacing;
    }
    setToolTip(crowdedOut.join(QLatin1Char('\n')));
}

} // namespace nolvar
