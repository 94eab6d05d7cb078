// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for driving the program's windows in tests: answering modal dialogs that a
// handler opens, and a main window connected to a pseudo-terminal device.

#include "PtyPair.h"
#include "device/TelemetryView.h"
#include "mainwindow/uMain.h"
#include "serial/ComPort.h"
#include "serial/ComSetupFrm.h"
#include "widgets/DeviceText.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace nolvar::test {

// Runs answer on the next modal window of type TWindow that becomes the active one, polled
// from the event loop the dialog runs. The window that was active when whenModal was called
// never counts: a box asked for from inside the answer to a file dialog waits until that
// dialog has gone and the box is up, however slowly the machine gets there. A watch that
// has not answered by the end of the test function (or data row) that set it stops with a
// warning, so that it cannot answer a window of a later test.
template <typename TWindow = QWidget, typename TAnswer> void whenModal(TAnswer answer)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    const QPointer<QWidget> activeBefore = QApplication::activeModalWidget();
    const QByteArray test =
        QByteArray(QTest::currentTestFunction()) + ' ' + QByteArray(QTest::currentDataTag());
    QObject::connect(timer, &QTimer::timeout, timer, [=, answer = std::move(answer)]() mutable {
        const QByteArray now =
            QByteArray(QTest::currentTestFunction()) + ' ' + QByteArray(QTest::currentDataTag());
        if (now != test) {
            qWarning("whenModal: no %s opened in %s", TWindow::staticMetaObject.className(),
                     test.constData());
            timer->stop();
            timer->deleteLater();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        auto* window = qobject_cast<TWindow*>(modal);
        if (window == nullptr || modal == activeBefore) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        answer(window);
    });
    timer->start();
}

inline void acceptDialog(QWidget* modal)
{
    qobject_cast<QDialog*>(modal)->accept();
}

// The text of a label of the window, by its name.
inline QString labelText(const QWidget& form, const QString& name)
{
    const auto* label = form.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

// Status bar panel 0 to 3.
inline QString statusPanel(const QWidget& form, int index)
{
    return labelText(form, QStringLiteral("StatusPanel%1").arg(index));
}

// What the status bar says of the link.
inline QString linkState(const QWidget& form)
{
    return labelText(form, QStringLiteral("LinkState"));
}

// The received lines as the list shows them, newest first.
inline QStringList listEntries(const QWidget& form)
{
    QStringList entries;
    const auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
    for (int i = 0; list != nullptr && i < list->count(); ++i) {
        entries << list->item(i)->text();
    }
    return entries;
}

// Every text the receive pipeline hands over for the window (value labels, status panels and
// the list, newest first, one entry a line), by the name of the widget that shows it.
inline QMap<QString, QString> recordTexts(const TTelemetryTexts& texts)
{
    QMap<QString, QString> shown;
    for (const auto& [name, text] : LabelTexts(texts)) {
        shown.insert(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                     FromDeviceText(*text));
    }
    for (std::size_t i = 0; i < texts.StatusBar1.size(); ++i) {
        shown.insert(QStringLiteral("StatusPanel%1").arg(i), FromDeviceText(texts.StatusBar1[i]));
    }
    QStringList entries;
    for (const std::string& entry : texts.ListBox1) {
        entries << FromDeviceText(entry);
    }
    shown.insert(QStringLiteral("ListBox1"), entries.join(QLatin1Char('\n')));
    return shown;
}

// What the window shows of the same texts, in the same form.
inline QMap<QString, QString> displayedTexts(const QWidget& form)
{
    QMap<QString, QString> shown = recordTexts(TTelemetryTexts{});
    for (auto it = shown.begin(); it != shown.end(); ++it) {
        *it = it.key() == QLatin1String("ListBox1") ? listEntries(form).join(QLatin1Char('\n'))
                                                    : labelText(form, it.key());
    }
    return shown;
}

// The window's serial port, by its name.
inline TComPort& comPort(QWidget& form)
{
    auto* port = form.findChild<TComPort*>(QStringLiteral("ComPort1"));
    if (port == nullptr) {
        qFatal("the window has no ComPort1");
    }
    return *port;
}

// Counts the bytes a port reads from its device, so that a test can wait until the bytes it
// wrote have been read instead of waiting some time.
class TBytesRead
{
public:
    explicit TBytesRead(TComPort& port)
    {
        QObject::connect(&port, &TComPort::dataReceived, &FContext, [this](const QByteArray& b) {
            FCount += static_cast<std::size_t>(b.size());
        });
    }
    std::size_t count() const noexcept { return FCount; }
    // Waits until `total` bytes have been read since this object was made.
    bool waitFor(std::size_t total)
    {
        return QTest::qWaitFor([&] { return FCount >= total; }, kPatienceMs);
    }

private:
    QObject FContext;
    std::size_t FCount = 0;
};

// Picks a menu item, by its name.
inline void trigger(QWidget& form, const char* action)
{
    QAction* item = form.findChild<QAction*>(QString::fromLatin1(action));
    QVERIFY2(item != nullptr, action);
    item->trigger();
}

// A main window whose port is a pseudo-terminal, started as the program starts it, with
// "OK" in the setup dialog.
struct TConnectedWindow
{
    TPtyPair device;
    TForm37 form{QString::fromStdString(device.slavePath())};

    TConnectedWindow()
    {
        whenModal<TComSetupFrm>(acceptDialog);
        form.FormCreate();
    }
};

} // namespace nolvar::test
