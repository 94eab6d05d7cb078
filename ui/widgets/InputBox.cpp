// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/InputBox.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace nolvar {

// Builds a fixed-size dialog on the stack, runs it modally and picks the result from the way it
// was closed. The widgets are children of the dialog and go with it on return, so the edit's text
// is read while the dialog still exists.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(caption);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);

    auto* label = new QLabel(prompt, &dialog);
    auto* edit = new QLineEdit(defaultText, &dialog);
    edit->setObjectName(QStringLiteral("edit"));
    edit->setMaxLength(255);
    // Selecting comes after setMaxLength, which shortens a longer preset and would drop the
    // selection in doing so.
    edit->selectAll();
    label->setBuddy(edit);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("Abbrechen"));
    // The button box only emits signals; these connections are what ends exec with a result.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(300);
    dialog.adjustSize();
    // The size is frozen only after adjustSize has fitted it to the prompt, at no less than 300
    // wide.
    dialog.setFixedSize(dialog.size());
    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame = dialog.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        dialog.move(frame.topLeft());
    }

    if (dialog.exec() == QDialog::Accepted) {
        return edit->text();
    }
    // Cancelling returns the caller's full default, even where the edit had cut it to 255
    // characters.
    return defaultText;
}

} // namespace nolvar
