#pragma once

// Helpers for driving the program's windows in tests: answering modal dialogs that a
// handler opens, and a main window connected to a pseudo-terminal device.

#include "ComPort.h"
#include "PtyPair.h"
#include "uMain.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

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
