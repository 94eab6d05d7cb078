// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/CachedRowDelegate.h"

#include <QAbstractItemView>
#include <QHashFunctions>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTransform>

#include <cmath>
#include <optional>

namespace nolvar {

namespace {

// Painting a row is split into a test and a lookup: paint asks the helpers here whether the row,
// the view's background, the target image and the painter's transform all allow a pixel copy, and
// otherwise hands the row to the base class. A row that passes gets a key, and its image is taken
// from the cache or drawn into it before being copied to the painter. sizeHint goes through the
// same PlainRow and KeyOf, but keeps its sizes in a cache of its own.
constexpr auto kNotCopied = QStyleOptionViewItem::HasCheckIndicator |
                            QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::WrapText;
// The style draws these with antialiased outlines whose edge pixels depend on where on the
// device they land, so such a row (the one the operator picked) is drawn in place.
constexpr auto kDrawnInPlace =
    QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver;

// The colour the view fills in behind its rows, if it is one opaque colour.
std::optional<QColor> RowBackground(const QWidget* widget)
{
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (view == nullptr || !view->viewport()->autoFillBackground()) {
        return std::nullopt;
    }
    const QWidget* viewport = view->viewport();
    const QBrush brush = viewport->palette().brush(viewport->backgroundRole());
    if (brush.style() != Qt::SolidPattern || !brush.isOpaque()) {
        return std::nullopt;
    }
    return brush.color();
}

// The pixel format of the image the painter draws on: a row drawn into an image of that
// format and copied gives the same pixels as the row drawn there directly.
QImage::Format TargetFormat(const QPainter& painter)
{
    // The engine is asked rather than the painter, whose device can be a widget while the pixels
    // go into an image behind it.
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (device == nullptr || device->devType() != QInternal::Image) {
        return QImage::Format_Invalid;
    }
    return static_cast<const QImage*>(device)->format();
}

// A copy lands on whole device pixels, unscaled and unblended.
bool CopiesExactly(const QPainter& painter)
{
    const QTransform transform = painter.deviceTransform();
    // Transform types are ordered by complexity, so this admits only identity and translation. An
    // offset of 10.5 fails, since its floor is 10.
    return transform.type() <= QTransform::TxTranslate &&
           std::floor(transform.dx()) == transform.dx() &&
           std::floor(transform.dy()) == transform.dy() && painter.opacity() == 1.0 &&
           painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

// Fills only what text measurement needs. Size, state, colours, pixel ratio and format keep their
// defaults, which sizeHint relies on and paint overwrites.
TCachedRowDelegate::TRowKey KeyOf(const QStyleOptionViewItem& option)
{
    TCachedRowDelegate::TRowKey key;
    key.text = option.text;
    key.font = option.font;
    key.features = static_cast<int>(option.features);
    key.alignment = static_cast<int>(option.displayAlignment);
    key.elideMode = static_cast<int>(option.textElideMode);
    key.style = option.widget != nullptr ? option.widget->style() : nullptr;
    return key;
}

} // namespace

// Fields left out here, such as the font, can only make keys collide; operator== still tells them
// apart. A field may be hashed only if equality compares it too.
size_t qHash(const TCachedRowDelegate::TRowKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.text, key.size.width(), key.size.height(), key.state, key.palette,
                      key.background);
}

TCachedRowDelegate::TCachedRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

std::optional<QStyleOptionViewItem> TCachedRowDelegate::PlainRow(const QStyleOptionViewItem& option,
                                                                 const QModelIndex& index) const
{
    // The base class returns a size supplied by the model as it is, so such a size can't be cached
    // under the row's text.
    if (index.data(Qt::SizeHintRole).isValid()) {
        return std::nullopt;
    }
    QStyleOptionViewItem complete(option);
    initStyleOption(&complete, index);
    if ((complete.features & kNotCopied) != 0 || (complete.state & kDrawnInPlace) != 0 ||
        complete.backgroundBrush.style() != Qt::NoBrush) {
        return std::nullopt;
    }
    return complete;
}

void TCachedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    const std::optional<QStyleOptionViewItem> row = PlainRow(option, index);
    const std::optional<QColor> background = RowBackground(option.widget);
    const QImage::Format format = TargetFormat(*painter);
    // These tests come before any image is made; an empty rectangle would give a null image that
    // can't be painted on.
    if (!row || !background || format == QImage::Format_Invalid || !CopiesExactly(*painter) ||
        option.rect.isEmpty() || option.rect.width() > kWidestKept) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    TRowKey key = KeyOf(*row);
    key.size = option.rect.size();
    key.state = static_cast<int>(row->state);
    key.colorGroup = static_cast<int>(row->palette.currentColorGroup());
    // The palette's cache key stands in for its contents, so a changed palette leads to a new
    // image.
    key.palette = row->palette.cacheKey();
    key.background = background->rgba();
    key.pixelRatio = painter->device()->devicePixelRatio();
    key.format = format;

    const QImage* image = FRows.object(key);
    if (image == nullptr) {
        // The image is sized in device pixels but painted in logical ones: 200 by 18 at a ratio of
        // 1.5 makes 300 by 27.
        auto* drawn = new QImage(option.rect.size() * key.pixelRatio, format);
        drawn->setDevicePixelRatio(key.pixelRatio);
        // A new image holds undefined pixels, and the text's smoothed edges must blend with the
        // view's colour.
        drawn->fill(*background);
        // The view's painter as it starts each row, on the image.
        QPainter imagePainter(drawn);
        imagePainter.setRenderHints(painter->renderHints());
        imagePainter.setFont(painter->font());
        imagePainter.setPen(painter->pen());
        imagePainter.setBrush(painter->brush());
        imagePainter.setBackground(painter->background());
        imagePainter.setLayoutDirection(painter->layoutDirection());
        // This copies the original option, not the completed row, because the base class completes
        // it itself. The image holds just this row, so its rectangle moves to the origin.
        QStyleOptionViewItem atOrigin(option);
        atOrigin.rect.moveTopLeft(QPoint(0, 0));
        QStyledItemDelegate::paint(&imagePainter, atOrigin, index);
        imagePainter.end();
        ++FRowsDrawn;
        image = drawn;
        // The cache takes ownership. At the default cost of 1 against a limit of 64 the new image
        // isn't dropped at once, so the pointer stays valid for the copy below.
        FRows.insert(key, drawn);
    }
    painter->drawImage(option.rect.topLeft(), *image);
}

QSize TCachedRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const std::optional<QStyleOptionViewItem> row = PlainRow(option, index);
    if (!row) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    // Without state or colours in the key, rows that differ only in those share one measured size.
    const TRowKey key = KeyOf(*row);
    if (const QSize* size = FSizes.object(key)) {
        return *size;
    }
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    FSizes.insert(key, new QSize(size));
    return size;
}

} // namespace nolvar
