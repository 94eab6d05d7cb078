// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightReplay.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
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
// The damaged lines named in the detail; the rest are counted.
constexpr std::size_t kProblemsListed = 10;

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
    FDetail.clear();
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
            if (std::holds_alternative<TBytesReceived>(event.body) ||
                std::holds_alternative<TLinkRestored>(event.body)) {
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
    ReplayHeader(FHeader, FPipeline);
    FClock.start();
    FLastShown.invalidate();
    FTimer->start(0);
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
            const double dueMs =
                std::chrono::duration<double, std::milli>(event.time - FHeader.startedAt).count() /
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
        ReplayEvent(event, FPipeline);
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
    // What was damaged comes before the position, which the status bar may cut short.
    QString damaged;
    if (!FProblems.empty()) {
        damaged = FProblems.size() == 1
                      ? QStringLiteral(", 1 damaged line")
                      : QStringLiteral(", %1 damaged lines").arg(FProblems.size());
    }
    const QString text =
        QStringLiteral("replay%1%2: %3 of %4 at %5 UTC")
            .arg(ended ? QStringLiteral(" ended") : QString(), damaged,
                 clockText(since(FHeader.startedAt, at)), clockText(since(FHeader.startedAt, FEnd)),
                 QString::fromStdString(IsoTime(at).substr(11, 8)));
    if (FDetail.isEmpty()) {
        QStringList detail{QStringLiteral("flight log %1").arg(FFileName)};
        const std::size_t listed = std::min(FProblems.size(), kProblemsListed);
        for (std::size_t i = 0; i < listed; ++i) {
            detail << QStringLiteral("skipped %1").arg(QString::fromStdString(FProblems[i]));
        }
        if (FProblems.size() > listed) {
            detail << QStringLiteral("and %1 more").arg(FProblems.size() - listed);
        }
        FDetail = detail.join(QLatin1Char('\n'));
    }
    SetState(text);
}

void TFlightReplay::SetState(const QString& state)
{
    if (state != FState) {
        FState = state;
        emit stateChanged(FState, FDetail);
    }
}

} // namespace nolvar
