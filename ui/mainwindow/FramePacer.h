// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <functional>

namespace nolvar {

// Runs an action at the pace of the load: a lone request runs it at once, a stream of
// requests at most once per frame, however often it is asked for. The first request after a
// quiet frame runs the action at the next turn of the event loop, so a lone change shows at
// once; requests within a frame of the last run are folded into one run at the end of that
// frame. Nothing is lost: a request always leads to a run that comes after it. No timer runs
// while nothing is requested.
//
// The frame is longer than a 60 Hz screen's: a frame of the main window costs far more than
// the work of a line, so under a stream fewer frames are what makes the display cheap, and
// a line still shows within a few frames of the screen.
//
// The action runs from the event loop and must not throw.
class TFramePacer
{
public:
    static constexpr std::chrono::milliseconds kFrame{40};

    explicit TFramePacer(std::function<void()> action);
    TFramePacer(const TFramePacer&) = delete;
    TFramePacer& operator=(const TFramePacer&) = delete;

    // Asks for a run of the action; returns at once.
    void Request();
    // A run has been asked for and is still to come.
    bool Pending() const noexcept { return FTimer.isActive(); }

private:
    void Run();

    std::function<void()> FAction;
    QTimer FTimer;
    QElapsedTimer FSinceRun; // invalid until the first run
};

} // namespace nolvar
