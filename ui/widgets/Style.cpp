// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/Style.h"

#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace nolvar {

namespace {

// The one style the program carries: Fusion with a dark palette in the colours of the
// Windows 10 dark theme.
void applyWindows10Dark()
{
    // The application takes ownership of the created style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const QColor window(0x2b, 0x2b, 0x2b);
    const QColor base(0x1f, 0x1f, 0x1f);
    const QColor button(0x33, 0x33, 0x33);
    const QColor text(0xf0, 0xf0, 0xf0);
    const QColor disabledText(0x80, 0x80, 0x80);
    const QColor accent(0x00, 0x78, 0xd7);

    QPalette palette;
    // Without a group argument setColor fills the active, inactive and disabled groups alike.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Midlight, QColor(0x3c, 0x3c, 0x3c));
    palette.setColor(QPalette::Mid, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    palette.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x4c, 0xa3, 0xf0));
    // This must follow the general assignments, which also write the disabled group and would
    // overwrite the grey. Only these three text roles differ when disabled; other roles keep the
    // same colour in every group.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    QApplication::setPalette(palette);
}

// One selectable style: the name it is asked for by and the function that puts it into effect on
// the whole application.
struct TCarriedStyle
{
    const char* name;
    void (*apply)();
};

// TrySetStyle searches this table from the top, so a further style needs only its own row here,
// with a name that differs in more than letter case.
constexpr TCarriedStyle kCarriedStyles[] = {
    {kDarkStyleName, &applyWindows10Dark},
};

} // namespace

// Needs an existing QApplication, since both outcomes use it: a match changes its style and
// palette, a miss opens a modal box and returns only after that is closed.
bool TrySetStyle(const QString& name)
{
    for (const TCarriedStyle& style : kCarriedStyles) {
        // compare gives 0 for equal names, so "windows10 dark" finds "Windows10 Dark".
        if (name.compare(QLatin1String(style.name), Qt::CaseInsensitive) == 0) {
            style.apply();
            return true;
        }
    }
    // The box is given no parent window, so it can be shown before any window exists.
    QMessageBox box(QMessageBox::Critical,
                    ApplicationTitle(QCoreApplication::applicationFilePath()),
                    QStringLiteral("Stil '%1' nicht gefunden").arg(name), QMessageBox::Close);
    box.setObjectName(QStringLiteral("StyleErrorBox"));
    box.exec();
    return false;
}

void LoadWindowFonts()
{
    // An installed Tahoma takes precedence, and nothing is then added to the font database.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        return;
    }
    // Only the regular face: Wine's bold face has regular-weight outlines, while the bold
    // that Qt derives from the regular face looks like Tahoma Bold.
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
}

} // namespace nolvar
