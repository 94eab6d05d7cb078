// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "log/FlightLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <vector>

class QTimer;

namespace nolvar {

// Plays a flight log through a receive pipeline, so that the window shows the flight as it
// showed it live: the received bytes in their batches with their recorded times, at the
// recorded pace times a speed (0: as fast as the window can take them, still letting it
// draw between slices), and a fresh start where the port was reopened.
//
// State() is the status bar's text: the position within the flight, the flight time (UTC)
// and how many lines were damaged, or why the file could not be played; Detail() names the
// file and the damaged lines.
class TFlightReplay : public QObject
{
    Q_OBJECT

public:
    // The pipeline must outlive this object.
    explicit TFlightReplay(TReceivePipeline& pipeline, QObject* parent = nullptr);
    ~TFlightReplay() override;

    // Reads a flight log. Damaged lines are skipped and counted in State(); returns false
    // (State() says why) when the file cannot be read or holds nothing to play.
    bool Load(const QString& path);
    // Plays what Load read into the pipeline from the start; the caller resets the pipeline.
    // speed: recorded pace times speed; 0 as fast as possible.
    void Play(double speed);
    void Stop();

    bool Playing() const noexcept;
    const QString& State() const noexcept { return FState; }
    const QString& Detail() const noexcept { return FDetail; }
    // Lines of the log that were damaged, as the parser reported them.
    const std::vector<std::string>& Problems() const noexcept { return FProblems; }

signals:
    void stateChanged(const QString& state, const QString& detail);
    void finished();

private:
    void Step();
    void ShowPosition(bool ended);
    void SetState(const QString& state);

    TReceivePipeline& FPipeline;
    QTimer* FTimer = nullptr;
    QString FFileName;
    QString FState;
    QString FDetail;
    TFlightLogHeader FHeader;
    std::vector<TFlightEvent> FEvents; // those a replay feeds: bytes and reopenings
    std::vector<std::string> FProblems;
    TReceiveTime FEnd;
    std::size_t FNext = 0;
    double FSpeed = 1.0;
    QElapsedTimer FClock;     // since Play
    QElapsedTimer FLastShown; // the position is shown at most ten times a second
};

} // namespace nolvar
