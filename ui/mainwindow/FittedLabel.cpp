// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/FittedLabel.h"

#include <QFontMetricsF>
#include <QLabel>

#include <algorithm>

namespace nolvar {

namespace {

// Kerning may move a pair of characters apart by a fraction of a pixel; the bound allows for
// more than that on every character, and for rounding once.
constexpr float kSlackPerCharacter = 0.5F;
constexpr float kSlack = 2.0F;

bool Printable(char16_t c)
{
    return (c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c <= 0xff);
}

} // namespace

TFittedLabel::TFittedLabel(QLabel* label) : FLabel(label)
{
    const QFontMetricsF metrics(label->font());
    for (char16_t c = 0; c < FAdvances.size(); ++c) {
        if (Printable(c)) {
            FAdvances[c] = static_cast<float>(metrics.horizontalAdvance(QChar(c)));
        }
    }
    label->adjustSize();
    if (const QWidget* parent = label->parentWidget()) {
        const int room = parent->contentsRect().right() + 1 - label->x();
        label->setFixedSize(std::max(label->width(), room), label->height());
    }
}

bool TFittedLabel::Fits(const QString& text) const
{
    float width = kSlack;
    for (const QChar c : text) {
        if (!Printable(c.unicode())) {
            return false;
        }
        width += FAdvances[c.unicode()] + kSlackPerCharacter;
    }
    return width <= static_cast<float>(FLabel->contentsRect().width());
}

void TFittedLabel::SetText(const QString& text)
{
    if (FLabel->text() == text) {
        return;
    }
    FLabel->setText(text);
    if (!Fits(text)) {
        const QSize needed = FLabel->sizeHint();
        if (needed.width() > FLabel->width() || needed.height() > FLabel->height()) {
            FLabel->setFixedSize(std::max(needed.width(), FLabel->width()),
                                 std::max(needed.height(), FLabel->height()));
        }
    }
}

} // namespace nolvar
