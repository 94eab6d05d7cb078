// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCache>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>
#include <QtGlobal>

#include <optional>

namespace nolvar {

// An item delegate for a list whose rows come back with the same texts over and over:
// ListBox1 moves every entry down one row with each received line. Each row is drawn once
// through the style into an image and copied from then on, and the size of each text is
// measured once, so a frame of the list costs copies instead of text layout.
//
// What it draws and measures is exactly what QStyledItemDelegate draws and measures. Rows
// it cannot copy exactly it leaves to QStyledItemDelegate: a row with an icon, a check box,
// a background of its own or wrapped text; the selected, focused or hovered row (the style
// draws their antialiased outlines differently at different places); a row wider than
// kWidestKept; a painter that scales, blends or draws on anything but an image; a view whose
// background is not one opaque colour. At most kRowsKept row images are kept (the most
// recently drawn), so memory stays bounded whatever the list shows.
class TCachedRowDelegate : public QStyledItemDelegate
{
public:
    static constexpr int kRowsKept = 64;
    // Wider rows (a list scrolled sideways for a very long line) are not kept as images.
    static constexpr int kWidestKept = 2048;

    explicit TCachedRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Rows drawn through the style so far (for tests: a copied row does not count).
    int RowsDrawn() const noexcept { return FRowsDrawn; }

    // Everything a row's pixels depend on.
    struct TRowKey
    {
        QString text;
        QFont font;
        QSize size;
        int state = 0;
        int features = 0;
        int alignment = 0;
        int elideMode = 0;
        int colorGroup = 0;
        qint64 palette = 0;
        QRgb background = 0;
        qreal pixelRatio = 1.0;
        QImage::Format format = QImage::Format_Invalid;
        const void* style = nullptr;

        friend bool operator==(const TRowKey&, const TRowKey&) = default;
    };

private:
    // The option completed as QStyledItemDelegate completes it, if a row with it can be
    // copied and measured from its texts alone.
    std::optional<QStyleOptionViewItem> PlainRow(const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const;

    mutable QCache<TRowKey, QImage> FRows{kRowsKept};
    mutable QCache<TRowKey, QSize> FSizes{kRowsKept};
    mutable int FRowsDrawn = 0;
};

size_t qHash(const TCachedRowDelegate::TRowKey& key, size_t seed = 0) noexcept;

} // namespace nolvar
