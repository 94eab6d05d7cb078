// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/EventLoop.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

namespace nolvar {

// Wraps the two halves of a pause: ProcessMessages runs pending Qt events, while Sleep suspends
// the thread and runs none.
void ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace nolvar
