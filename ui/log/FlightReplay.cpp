// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightReplay.h"

#include "watch/AlarmAnnouncer.h"
#include "watch/FlightWatch.h"
#include "watch/WatchReplay.h"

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
// The position is refreshed at most about ten times a second, apart from the first and the last
// display.
constexpr qint64 kShowEveryMs = 100;
// The damaged lines named in the detail; the rest are counted.
constexpr std::size_t kProblemsListed = 10;

// Hours, minutes and seconds with the fraction cut off: 3725900 ms gives 01:02:05 and -5000 ms
// gives -00:00:05. Hours above 99 simply take more digits.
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

// Reads the whole log into memory in three stages: signature, parsing in blocks, then filling in a
// missing start or end time. Damaged lines do not fail the read; they are kept in problems for the
// display. On failure the text is in failure and nothing is returned.
std::optional<TReplayLog> ReadReplayLog(const QString& path, QString& failure)
{
    std::ifstream file(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!file) {
        const int code = errno;
        failure = QStringLiteral("replay failed: %1: %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return std::nullopt;
    }
    const QString notALog = QStringLiteral("replay failed: %1 is not a flight log").arg(path);
    // Its first bytes tell a flight log from anything else: a capture or a file picked by
    // mistake is refused there, not read through.
    std::string start(kFlightLogSignature.size(), '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A file shorter than the signature leaves only the bytes really read, so the comparison fails
    // as it does for a wrong signature.
    start.resize(static_cast<std::size_t>(file.gcount()));
    if (start != kFlightLogSignature) {
        failure =
            file.bad() ? QStringLiteral("replay failed: error reading %1").arg(path) : notALog;
        return std::nullopt;
    }

    TReplayLog log;
    log.fileName = QFileInfo(path).fileName();
    bool headerSeen = false;
    // The extreme start values let the first event replace both limits.
    TReceiveTime first = TReceiveTime::max();
    log.end = TReceiveTime::min();
    TFlightLogParser parser(
        [&](const TFlightLogHeader& header) {
            log.header = header;
            headerSeen = true;
        },
        [&](const TFlightEvent& event) {
            // The span counts every event, also the kinds that are not kept below, so the end can
            // lie after the last event replayed.
            first = std::min(first, event.time);
            log.end = std::max(log.end, event.time);
            // Lines are made again from the bytes.
            if (!std::holds_alternative<TLineReceived>(event.body) &&
                !std::holds_alternative<TEventsDropped>(event.body) &&
                !std::holds_alternative<TRecordingStopped>(event.body)) {
                log.events.push_back(event);
            }
        });
    // These bytes are already taken from the stream; without them the parser would miss the start
    // of the first line.
    parser.Add(start);
    std::array<char, 65536> buffer{};
    // The last read usually comes up short and sets the stream's fail state, which ends the loop;
    // gcount still gives the bytes it delivered.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        parser.Add(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
        if (parser.FirstLineTooLong()) {
            failure = notALog; // refused at once, not read through
            return std::nullopt;
        }
    }
    if (file.bad()) {
        failure = QStringLiteral("replay failed: error reading %1").arg(path);
        return std::nullopt;
    }
    parser.Finish();
    log.problems = parser.Problems();
    // A log whose header is damaged is still accepted as long as one event could be read.
    if (!headerSeen && parser.Events() == 0) {
        failure = notALog;
        return std::nullopt;
    }
    if (!headerSeen) {
        // The earliest event stands in for the lost start time, so positions count from there.
        log.header.startedAt = first;
    }
    // With a header but no events, end is still the smallest possible time; this makes the length
    // zero instead of hugely negative.
    log.end = std::max(log.end, log.header.startedAt);
    return log;
}

TFlightReplay::TFlightReplay(TReceivePipeline& pipeline, QObject* parent)
    : QObject(parent), FPipeline(pipeline), FTimer(new QTimer(this))
{
    // Single shot, because Step works out the next delay anew each time. Qt's default coarse timer
    // may be off by 5 percent, hence the precise type.
    FTimer->setSingleShot(true);
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, &TFlightReplay::Step);
}

TFlightReplay::~TFlightReplay() = default;

// Sets up feed, announcer and watch, then lets the timer drive Step. The first Step comes from the
// event loop, after this call has returned.
void TFlightReplay::Play(TReplayLog log, double speed)
{
    Stop();
    FLog = std::move(log);
    FSpeed = speed;
    FNext = 0;
    // An empty detail makes ShowPosition build the text for the new log.
    FDetail.clear();
    FFeed.emplace(FPipeline);
    FFeed->Header(FLog.header);
    if (FAnnouncer != nullptr) {
        // A speed of 0 or less means as fast as possible, and the announcer is kept quiet for it.
        FAnnouncer->SetQuiet(speed <= 0);
    }
    if (FWatch != nullptr) {
        ReplayHeaderToWatch(*FWatch, FLog.header, FFeed->Stamp(FLog.header.startedAt));
    }
    ShowPosition(false);
    FClock.start();
    // ShowPosition has just started this timer; invalidating it makes the first Step show the
    // position without waiting.
    FLastShown.invalidate();
    FTimer->start(0);
}

void TFlightReplay::Stop()
{
    FTimer->stop();
}

void TFlightReplay::SetWatch(TFlightWatch* watch, TAlarmAnnouncer* announcer) noexcept
{
    FWatch = watch;
    FAnnouncer = announcer;
}

void TFlightReplay::Tell(const TFlightEvent& event)
{
    if (FWatch != nullptr) {
        ReplayEventToWatch(*FWatch, event, FFeed->Stamp(event.time));
    }
}

bool TFlightReplay::Playing() const noexcept
{
    return FTimer->isActive();
}

// Feeds the events that are due, then arms the timer for the next one. Control returns to the
// event loop between calls, so the window stays usable.
void TFlightReplay::Step()
{
    QElapsedTimer slice;
    slice.start();
    while (FNext < FLog.events.size()) {
        const TFlightEvent& event = FLog.events[FNext];
        if (FSpeed > 0) {
            // On the recording's monotonic clock: a step of the system clock is no pause.
            const double dueMs = std::chrono::duration<double, std::milli>(
                                     FFeed->Stamp(event.time).monotonic -
                                     TReceiveStamp::Steady(FLog.header.startedAt).monotonic)
                                     .count() /
                                 FSpeed;
            // An event 10 s into the recording is due after 2500 ms at speed 4; with 2400 ms
            // elapsed the wait is 100 ms. The due time counts from the start of the replay, so
            // small delays do not add up.
            const double waitMs = dueMs - static_cast<double>(FClock.elapsed());
            if (waitMs >= 1.0) {
                // The timer takes an int, about 24.8 days in milliseconds. After a longer wait is
                // cut short, Step works out the remainder.
                const double longest = std::numeric_limits<int>::max();
                FTimer->start(static_cast<int>(std::min(waitMs, longest)));
                break;
            }
        } else if (slice.elapsed() >= kSliceMs) {
            FTimer->start(0);
            break;
        }
        ++FNext; // before feeding: a listener may stop the replay
        // The watch hears of an event before the pipeline is fed with it.
        Tell(event);
        FFeed->Event(event);
    }
    const bool ended = FNext >= FLog.events.size();
    if (ended || !FLastShown.isValid() || FLastShown.elapsed() >= kShowEveryMs) {
        // Shown before finished is sent, so listeners find the state already saying "ended".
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
    // FNext points at the event to come, so the last one fed is at FNext - 1. Before the first
    // event the position is the start of the recording.
    const TReceiveTime at = ended       ? FLog.end
                            : FNext > 0 ? FLog.events[FNext - 1].time
                                        : FLog.header.startedAt;
    // What was damaged comes before the position, which the status bar may cut short.
    QString damaged;
    if (!FLog.problems.empty()) {
        damaged = FLog.problems.size() == 1
                      ? QStringLiteral(", 1 damaged line")
                      : QStringLiteral(", %1 damaged lines").arg(FLog.problems.size());
    }
    // Characters 11 to 18 of 2026-12-15T10:15:02Z are the time of day, 10:15:02. Passing the
    // strings in one arg call keeps a percent sign in one of them from being taken as a place
    // marker.
    const QString text = QStringLiteral("replay%1%2: %3 of %4 at %5 UTC")
                             .arg(ended ? QStringLiteral(" ended") : QString(), damaged,
                                  clockText(since(FLog.header.startedAt, at)),
                                  clockText(since(FLog.header.startedAt, FLog.end)),
                                  QString::fromStdString(IsoTime(at).substr(11, 8)));
    // Built once for each Play. With 13 problems it lists ten and adds "and 3 more".
    if (FDetail.isEmpty()) {
        QStringList detail{QStringLiteral("flight log %1").arg(FLog.fileName)};
        const std::size_t listed = std::min(FLog.problems.size(), kProblemsListed);
        for (std::size_t i = 0; i < listed; ++i) {
            detail << QStringLiteral("skipped %1").arg(QString::fromStdString(FLog.problems[i]));
        }
        if (FLog.problems.size() > listed) {
            detail << QStringLiteral("and %1 more").arg(FLog.problems.size() - listed);
        }
        FDetail = detail.join(QLatin1Char('\n'));
    }
    // The text holds whole seconds only, so calls within the same second often give the same one
    // and send no signal.
    if (text != FState) {
        FState = text;
        emit stateChanged(FState, FDetail);
    }
}

} // namespace nolvar
