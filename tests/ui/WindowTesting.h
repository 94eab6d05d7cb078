// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for driving the program's windows in tests: answering modal dialogs that a
// handler opens, and a main window connected to a pseudo-terminal device.

#include "PtyPair.h"
#include "device/TelemetryView.h"
#include "mainwindow/uMain.h"
#include "serial/ComPort.h"
#include "widgets/DeviceText.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

namespace nolvar::test {

// Runs answer on the next modal window that opens (polled from the event loop that the
// dialog runs). Gives up after timeoutMs.
inline void whenModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, elapsed, answer = std::move(answer), timeoutMs] {
                         if (QWidget* modal = QApplication::activeModalWidget()) {
                             timer->stop();
                             timer->deleteLater();
                             answer(modal);
                         } else if (elapsed->elapsed() > timeoutMs) {
                             timer->stop();
                             timer->deleteLater();
                         }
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
    const std::pair<const char*, const std::string*> labels[] = {
        {"lbBattery", &texts.lbBattery},
        {"lbCharging", &texts.lbCharging},
        {"lbCapacity", &texts.lbCapacity},
        {"lbCharge", &texts.lbCharge},
        {"lbBaroP", &texts.lbBaroP},
        {"lbBaroT", &texts.lbBaroT},
        {"lbAscentTimer", &texts.lbAscentTimer},
        {"lbdescenttimer", &texts.lbdescenttimer},
    };
    QMap<QString, QString> shown;
    for (const auto& [name, text] : labels) {
        shown.insert(QString::fromLatin1(name), FromDeviceText(*text));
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
        whenModal(acceptDialog);
        form.FormCreate();
    }
};

} // namespace nolvar::test
