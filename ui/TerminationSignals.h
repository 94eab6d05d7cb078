// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

namespace nolvar {

// SIGTERM, SIGINT and SIGHUP (a shutdown, Ctrl+C, a closed terminal or SSH session) as a Qt
// signal on the thread that made this object, so that the program ends as when its window
// is closed: the flight log gets its last line and the MQTT followers "offline".
//
// The signal handler only writes the signal's number into a pipe, which is
// async-signal-safe; the event loop reads it. A second signal of the same kind, while the
// program is still ending, takes the system's default action and ends it at once. A signal
// that was ignored when the program started (nohup) stays ignored. One object at a time.
class TTerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers. Throws std::system_error when the system refuses the pipe or a
    // handler.
    explicit TTerminationSignals(QObject* parent = nullptr);
    // Restores the handlers found at construction.
    ~TTerminationSignals() override;

    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

signals:
    void received(int signalNumber);

private:
    void ReadPipe();

    static constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

    std::array<int, 2> FPipe{-1, -1};
    QSocketNotifier* FNotifier = nullptr;
    std::array<struct sigaction, kSignals.size()> FPrevious{};
    std::array<bool, kSignals.size()> FInstalled{};
};

} // namespace nolvar
