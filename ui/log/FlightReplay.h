// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "log/FlightLog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace nolvar {

class TAlarmAnnouncer;
class TFlightWatch;

// A flight log read for a replay: what a replay feeds, when the flight starts and ends, and
// what was damaged.
struct TReplayLog
{
    QString fileName; // without its folder
    TFlightLogHeader header;
    std::vector<TFlightEvent> events; // those a replay feeds: all but lines and drops
    std::vector<std::string> problems;
    TReceiveTime end;
};

// Reads a flight log for a replay. Damaged lines are skipped and listed in problems. Returns
// nothing, with failure saying why, for a file that cannot be read or holds nothing to
// play. A file that does not begin as every flight log begins is refused at its first bytes,
// however large it is.
std::optional<TReplayLog> ReadReplayLog(const QString& path, QString& failure);

// Plays a flight log through a receive pipeline, so that the window shows the flight as it
// showed it live: the received bytes in their batches with their recorded times, at the
// recorded pace times a speed (0: as fast as the window can take them, still letting it
// draw between slices), and a fresh start where the port was reopened.
//
// State() is the status bar's text: the position within the flight, the flight time (UTC)
// and how many lines were damaged; Detail() names the file and the damaged lines.
class TFlightReplay : public QObject
{
    Q_OBJECT

public:
    // The pipeline must outlive this object.
    explicit TFlightReplay(TReceivePipeline& pipeline, QObject* parent = nullptr);
    ~TFlightReplay() override;

    // Stops what plays and plays log into the pipeline from its start; the caller resets
    // the pipeline. speed: recorded pace times speed; 0 as fast as possible.
    void Play(TReplayLog log, double speed);
    void Stop();
    // The watch hears the log's link events, commands and acknowledgements at their recorded
    // moments, and is ticked with them, so that it raises the alarms it raised live; the
    // announcer is quiet while a replay goes as fast as it can. Both must outlive the replay.
    void SetWatch(TFlightWatch* watch, TAlarmAnnouncer* announcer) noexcept;

    bool Playing() const noexcept;
    const QString& State() const noexcept { return FState; }
    const QString& Detail() const noexcept { return FDetail; }
    // Lines of the log that were damaged, as the parser reported them.
    const std::vector<std::string>& Problems() const noexcept { return FLog.problems; }

signals:
    void stateChanged(const QString& state, const QString& detail);
    void finished();

private:
    void Step();
    void Tell(const TFlightEvent& event);
    void ShowPosition(bool ended);

    TReceivePipeline& FPipeline;
    QTimer* FTimer = nullptr;
    TReplayLog FLog;
    std::optional<TFlightLogFeed> FFeed; // while playing
    TFlightWatch* FWatch = nullptr;
    TAlarmAnnouncer* FAnnouncer = nullptr;
    QString FState;
    QString FDetail;
    std::size_t FNext = 0;
    double FSpeed = 1.0;
    QElapsedTimer FClock;     // since Play
    QElapsedTimer FLastShown; // the position is shown at most ten times a second
};

} // namespace nolvar
