// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/KeyPress.h"

#include "widgets/ErrorBox.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

namespace nolvar {

namespace {

// Sits in front of a line edit as an event filter and passes typed characters to a handler,
// swallowing the key press when the handler sets one to null. SetOnKeyPress makes the edit the
// filter's parent, so both end together.
class TKeyPressFilter : public QObject
{
public:
    TKeyPressFilter(QObject* parent, TKeyPressEvent handler)
        : QObject(parent), FHandler(std::move(handler))
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return QObject::eventFilter(watched, event);
        }
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        // Delete types nothing, and Tab moves the focus before any edit sees it.
        const int pressed = keyEvent->key();
        if (pressed == Qt::Key_Delete || pressed == Qt::Key_Tab || pressed == Qt::Key_Backtab ||
            keyEvent->text().isEmpty()) {
            return false;
        }
        // Kept outside the guarded call: if the handler throws on the first character, this is
        // still false and the edit takes the key.
        bool discarded = false;
        Guarded([&] {
            // key is a copy, so only setting it to null has an effect. One nulled character
            // discards the whole event, even if it carries several.
            for (QChar key : keyEvent->text()) {
                FHandler(key);
                discarded = discarded || key.isNull();
            }
        });
        return discarded;
    }

private:
    TKeyPressEvent FHandler;
};

} // namespace

void SetOnKeyPress(QLineEdit* edit, TKeyPressEvent handler)
{
    edit->installEventFilter(new TKeyPressFilter(edit, std::move(handler)));
}

} // namespace nolvar
