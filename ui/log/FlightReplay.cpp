// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightReplay.h"

#include "watch/AlarmAnnouncer.h"
#include "watch/FlightWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>

namespace nolvar {

namespace {

// At speed 0 the window still draws and answers between slices of this length.
constexpr qint64 kSliceMs = 20;
constexpr qint64 kShowEveryMs = 100;

QString clockText(std::chrono::milliseconds span)
{
    using namespace std::chrono;
    const auto total = duration_cast<seconds>(span < milliseconds(0) ? -span : span).count();
    return QStringLiteral("%1%2:%3:%4")
        .arg(span < milliseconds(0) ? QStringLiteral("-") : QString())
        .arg(total / 3600, 2, 10, QLatin1Char('0'))
        .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

std::chrono::milliseconds since(TReceiveTime from, TReceiveTime to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

} // namespace

TFlightReplay::TFlightReplay(TReceivePipeline& pipeline, QObject* parent)
    : QObject(parent), FPipeline(pipeline), FTimer(new QTimer(this))
{
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TFlightReplay::Step);
}

TFlightReplay::~TFlightReplay() = default;

bool TFlightReplay::Load(const QString& path)
{
    Stop();
    FEvents.clear();
    FProblems.clear();
    FHeader = TFlightLogHeader();
    FFileName = QFileInfo(path).fileName();

    std::ifstream file(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!file) {
        const int code = errno;
        SetState(QStringLiteral("replay failed: %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(code))));
        return false;
    }
    bool headerSeen = false;
    TReceiveTime first = TReceiveTime::max();
    FEnd = TReceiveTime::min();
    TFlightLogParser parser(
        [&](const TFlightLogHeader& header) {
            FHeader = header;
            headerSeen = true;
        },
        [&](const TFlightEvent& event) {
            first = std::min(first, event.time);
            FEnd = std::max(FEnd, event.time);
            // Lines are made again from the bytes.
            if (!std::holds_alternative<TLineReceived>(event.body) &&
                !std::holds_alternative<TEventsDropped>(event.body) &&
                !std::holds_alternative<TRecordingStopped>(event.body)) {
                FEvents.push_back(event);
            }
        });
    std::array<char, 65536> buffer{};
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        parser.Add(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
    }
    if (file.bad()) {
        SetState(QStringLiteral("replay failed: error reading %1").arg(path));
        return false;
    }
    parser.Finish();
    FProblems = parser.Problems();
    if (!headerSeen && parser.Events() == 0) {
        SetState(QStringLiteral("replay failed: %1 is not a flight log").arg(path));
        return false;
    }
    if (!headerSeen) {
        FHeader.startedAt = first;
    }
    FEnd = std::max(FEnd, FHeader.startedAt);
    FNext = 0;
    ShowPosition(false);
    return true;
}

void TFlightReplay::Play(double speed)
{
    FSpeed = speed;
    FNext = 0;
    FFeed.emplace(FPipeline);
    FFeed->Header(FHeader);
    if (FAnnouncer != nullptr) {
        FAnnouncer->SetQuiet(speed <= 0);
    }
    if (FWatch != nullptr && FHeader.portOpen) {
        FWatch->PortOpened(FFeed->Stamp(FHeader.startedAt));
    }
    FClock.start();
    FLastShown.invalidate();
    FTimer->start(0);
}

void TFlightReplay::SetWatch(TFlightWatch* watch, TAlarmAnnouncer* announcer) noexcept
{
    FWatch = watch;
    FAnnouncer = announcer;
}

void TFlightReplay::Tell(const TFlightEvent& event)
{
    if (FWatch == nullptr || std::holds_alternative<TClockStepped>(event.body)) {
        return;
    }
    const TReceiveStamp at = FFeed->Stamp(event.time);
    FWatch->Tick(at);
    if (const auto* lost = std::get_if<TLinkLost>(&event.body)) {
        FWatch->LinkLost(at, lost->reason);
    } else if (std::holds_alternative<TLinkRestored>(event.body)) {
        FWatch->LinkRestored(at);
    } else if (const auto* command = std::get_if<TCommandWritten>(&event.body)) {
        FWatch->CommandWritten(at, command->bytes, command->error.empty());
    } else if (const auto* alarm = std::get_if<TAlarmNoted>(&event.body);
               alarm != nullptr && alarm->state == "acknowledged") {
        FWatch->Acknowledge(at);
    }
}

void TFlightReplay::Stop()
{
    FTimer->stop();
}

bool TFlightReplay::Playing() const noexcept
{
    return FTimer->isActive();
}

void TFlightReplay::Step()
{
    QElapsedTimer slice;
    slice.start();
    while (FNext < FEvents.size()) {
        const TFlightEvent& event = FEvents[FNext];
        if (FSpeed > 0) {
            // On the recording's monotonic clock: a step of the system clock is no pause.
            const double dueMs = std::chrono::duration<double, std::milli>(
                                     FFeed->Stamp(event.time).monotonic -
                                     TReceiveStamp::Steady(FHeader.startedAt).monotonic)
                                     .count() /
                                 FSpeed;
            const double waitMs = dueMs - static_cast<double>(FClock.elapsed());
            if (waitMs >= 1.0) {
                const double longest = std::numeric_limits<int>::max();
                FTimer->start(static_cast<int>(std::min(waitMs, longest)));
                break;
            }
        } else if (slice.elapsed() >= kSliceMs) {
            FTimer->start(0);
            break;
        }
        ++FNext; // before feeding: a listener may stop the replay
        Tell(event);
        FFeed->Event(event);
    }
    const bool ended = FNext >= FEvents.size();
    if (ended || !FLastShown.isValid() || FLastShown.elapsed() >= kShowEveryMs) {
        ShowPosition(ended);
    }
    if (ended) {
        FTimer->stop();
        emit finished();
    }
}

void TFlightReplay::ShowPosition(bool ended)
{
    FLastShown.start();
    const TReceiveTime at = ended ? FEnd : FNext > 0 ? FEvents[FNext - 1].time : FHeader.startedAt;
    QString text = QStringLiteral("replay %1: %2 %3 UTC, %4 of %5")
                       .arg(FFileName, ended ? QStringLiteral("ended") : QStringLiteral("at"),
                            QString::fromStdString(IsoTime(at).substr(11, 8)),
                            clockText(since(FHeader.startedAt, at)),
                            clockText(since(FHeader.startedAt, FEnd)));
    if (!FProblems.empty()) {
        text += QStringLiteral(" (%1 damaged line(s) skipped: %2)")
                    .arg(FProblems.size())
                    .arg(QString::fromStdString(FProblems.front()));
    }
    SetState(text);
}

void TFlightReplay::SetState(const QString& state)
{
    if (state != FState) {
        FState = state;
        emit stateChanged(FState);
    }
}

} // namespace nolvar
