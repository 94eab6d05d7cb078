// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReceivePipeline.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nolvar {

class TComPort;
class TFlightLogWriter;
class TFlightWatch;

// Records the flight: while on, every batch of bytes the receive pipeline gets, every line
// it cuts (with its decoded values), every command the port writes with its outcome, and
// the link lost and restored go to a flight log (FlightLog.h), written by a worker thread.
// The receive and command paths only queue an event.
//
// State() is the status bar's text: the file while recording, why recording stopped when
// it failed (told once, and kept until the next start), nothing when off. A full disk or a
// folder that cannot be written ends the recording and nothing else: telemetry and
// commands go on.
class TFlightRecorder : public QObject
{
    Q_OBJECT

public:
    // Listens to pipeline and port only while recording; both must outlive this object.
    TFlightRecorder(TReceivePipeline& pipeline, const TComPort& port, QObject* parent = nullptr);
    // Ends a recording ("program ended") and waits until its file is synced and closed.
    ~TFlightRecorder() override;

    // Where recordings go when no folder is given: $XDG_DATA_HOME/nolvar/flights, or
    // ~/.local/share/nolvar/flights when XDG_DATA_HOME is unset or not absolute.
    static QString DefaultFolder();

    // Starts recording into a new file in folder (created when missing), named by the UTC
    // time ("2026-12-15T101502Z.nolvarlog", "...Z-2.nolvarlog" when that exists). A running
    // recording is ended first. Returns false when no file could be made; State() says why.
    bool Start(const QString& folder);
    // Starts recording into this file, created when missing and emptied when not; a device
    // such as /dev/full is written as it is.
    bool StartFile(const QString& path);
    // Starts recording in folder the next time the port opens (once).
    void StartWhenOpened(const QString& folder);
    // Gives up waiting for the port to open, with why as the state; does nothing when not
    // waiting.
    void CancelStartWhenOpened(const QString& why);
    // Ends the recording: the log gets recording_stopped with reason, is synced and closed
    // by the worker. Does nothing when not recording.
    void Stop(const std::string& reason = "operator");

    // While refused (a replay), Start fails with this text; an empty text allows it again.
    void SetRefusal(const QString& why);

    bool Recording() const noexcept { return FWriter != nullptr; }
    const QString& FilePath() const noexcept { return FPath; }
    // Alarms of this watch go into the log as they are raised, acknowledged and cleared.
    // The watch must outlive the recorder.
    void SetWatch(TFlightWatch* watch) noexcept { FWatch = watch; }
    const QString& State() const noexcept { return FState; }
    // State() tells of a failure: events lost, or a recording that stopped or never began.
    bool Trouble() const noexcept { return FTrouble; }

signals:
    void stateChanged(const QString& state);

private:
    bool StartFd(int fd, const QString& path);
    void HandleNotice(std::uint64_t id, int notice, const QString& message);
    void Listen();
    void StopListening() noexcept;
    // The UTC time of an event happening at `at`, after a clock_step event if the system
    // clock stepped since the last one.
    TReceiveTime Stamped(const TReceiveStamp& at);
    void SetState(const QString& state, bool trouble = false);

    TReceivePipeline& FPipeline;
    const TComPort& FPort;
    std::unique_ptr<TFlightLogWriter> FWriter;
    std::uint64_t FWriterId = 0;
    // Writers told to close, kept until their worker has synced and closed the file.
    std::map<std::uint64_t, std::unique_ptr<TFlightLogWriter>> FClosing;
    std::uint64_t FNextId = 1;
    QString FPath;
    QString FState;
    bool FTrouble = false;
    QString FRefusal;
    QMetaObject::Connection FAutoStart;
    TReceivePipeline::TSubscription FBytesSubscription = 0;
    TReceivePipeline::TSubscription FLinesSubscription = 0;
    TFlightWatch* FWatch = nullptr;
    TSubscription FAlarmSubscription = 0;
    TReceiveStamp FLastStamp; // of the last event written
    QList<QMetaObject::Connection> FPortConnections;
};

} // namespace nolvar
