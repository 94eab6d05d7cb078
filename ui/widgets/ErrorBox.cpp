// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace nolvar {

// Builds and shows the modal error box: ShowException takes the title from the executable's path
// and the text from the exception, and returns once the box is closed.
QString ApplicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0) {
        name.truncate(stop);
    }
    if (name.isEmpty()) {
        return name;
    }
    // For "/opt/NOLVAR.x64.bin" the name was cut to "NOLVAR" and becomes "Nolvar".
    return name.left(1) + name.mid(1).toLower();
}

QString ErrorBoxText(const QString& message)
{
    // "Port 3" gains a full stop, while a message ending in "." or ")" stays unchanged.
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + QLatin1Char('.');
    }
    return message;
}

void ShowException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical,
                    ApplicationTitle(QCoreApplication::applicationFilePath()),
                    ErrorBoxText(QString::fromLocal8Bit(error.what())), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

} // namespace nolvar
