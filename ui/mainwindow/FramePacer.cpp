// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow/FramePacer.h"

#include <algorithm>
#include <utility>

namespace nolvar {

// Request arms a single-shot timer with what remains of the frame since the last run began, and
// its timeout calls Run, which restarts that clock before the action.
TFramePacer::TFramePacer(std::function<void()> action) : FAction(std::move(action))
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Run(); });
}

void TFramePacer::Request()
{
    if (FTimer.isActive()) {
        return; // the coming run shows this request too
    }
    const auto frame = static_cast<qint64>(kFrame.count());
    const qint64 sinceRun = FSinceRun.isValid() ? FSinceRun.elapsed() : frame;
    // 15 ms after a run this waits 25 ms; after 60 ms the difference of -20 becomes 0.
    FTimer.start(static_cast<int>(std::clamp<qint64>(frame - sinceRun, 0, frame)));
}

void TFramePacer::Run()
{
    FSinceRun.start();
    FAction();
}

} // namespace nolvar
