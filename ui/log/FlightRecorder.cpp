// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/FlightRecorder.h"

#include "device/SysUtils.h"
#include "log/FlightLogWriter.h"
#include "serial/ComPort.h"
#include "serial/ComPortSettings.h"
#include "watch/FlightWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace nolvar {

namespace {

// Bounds the search for a free name in Start: the plain name, then the suffixes -2 to -1000.
constexpr int kMaxSameSecondFiles = 1000;

// The setup dialog's text of a setting, as the log names it: "none", "1.5", "hardware".
std::string settingName(const char* dialogText)
{
    return QString::fromLatin1(dialogText).toLower().toStdString();
}

// Takes an errno value. Callers copy errno first, since building the message may itself change it.
QString systemMessage(int code)
{
    return QString::fromStdString(std::generic_category().message(code));
}

} // namespace

TFlightRecorder::TFlightRecorder(TReceivePipeline& pipeline, const TComPort& port, QObject* parent)
    : QObject(parent), FPipeline(pipeline), FPort(port)
{}

// Listening ends before the writer goes, because the callbacks made by Listen hold a plain pointer
// to it. Clearing FClosing then waits for the workers of earlier recordings that have not finished
// yet.
TFlightRecorder::~TFlightRecorder()
{
    disconnect(FAutoStart);
    StopListening();
    FWriter.reset(); // closes with "program ended" and waits for the file to be synced
    FClosing.clear();
}

QString TFlightRecorder::DefaultFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset variable reads as an empty string, which is not an absolute path, so it takes the
    // fallback as well.
    if (!QDir::isAbsolutePath(data)) {
        data = QDir::homePath() + QStringLiteral("/.local/share");
    }
    return data + QStringLiteral("/nolvar/flights");
}

// Finds an unused name and leaves the rest to StartFd. A running recording is stopped only there,
// once the new file is open, so a failure in here does not end it.
bool TFlightRecorder::Start(const QString& folder)
{
    if (!FRefusal.isEmpty()) {
        SetState(FRefusal);
        return false;
    }
    std::error_code error;
    // With the error_code argument a failure is reported rather than thrown, and a folder that
    // already exists is no error.
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error) {
        SetState(QStringLiteral("recording failed: cannot make folder %1: %2")
                     .arg(folder, QString::fromStdString(error.message())),
                 true);
        return false;
    }
    const QString name = QString::fromStdString(FlightLogFileName(TReceiveClock::now()));
    const QString extension = QString::fromLatin1(
        kFlightLogExtension.data(), static_cast<qsizetype>(kFlightLogExtension.size()));
    // The number goes between stem and extension: 2026-12-15T101502Z.nolvarlog is followed by
    // 2026-12-15T101502Z-2.nolvarlog.
    const QString stem = name.chopped(extension.size());
    for (int copy = 1; copy <= kMaxSameSecondFiles; ++copy) {
        const QString path = QDir(folder).filePath(
            copy == 1 ? name : QStringLiteral("%1-%2%3").arg(stem).arg(copy).arg(extension));
        // O_EXCL makes the test for an existing file and its creation one step, so an earlier
        // recording is not overwritten even if another process picks the same name at this moment.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return StartFd(fd, path);
        }
        // Only a taken name is worth another try; a full disk or a missing permission would refuse
        // the next name too.
        if (errno != EEXIST) {
            const int code = errno;
            SetState(QStringLiteral("recording failed: %1: %2").arg(path, systemMessage(code)),
                     true);
            return false;
        }
    }
    SetState(QStringLiteral("recording failed: too many recordings in %1 this second").arg(folder),
             true);
    return false;
}

bool TFlightRecorder::StartFile(const QString& path)
{
    if (!FRefusal.isEmpty()) {
        SetState(FRefusal);
        return false;
    }
    // Unlike Start this has no O_EXCL: the caller chose this very file, and O_TRUNC empties it.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int code = errno;
        SetState(QStringLiteral("recording failed: %1: %2").arg(path, systemMessage(code)), true);
        return false;
    }
    return StartFd(fd, path);
}

void TFlightRecorder::StartWhenOpened(const QString& folder)
{
    // A second call replaces the first wait, so one opening of the port cannot start two
    // recordings.
    disconnect(FAutoStart);
    SetState(QStringLiteral("recording starts when the port opens"));
    FAutoStart = connect(&FPort, &TComPort::opened, this, [this, folder] {
        disconnect(FAutoStart);
        Start(folder);
    });
}

void TFlightRecorder::CancelStartWhenOpened(const QString& why)
{
    // disconnect returns false for a connection that was never made or is already gone, which
    // leaves the state alone when nothing was waiting.
    if (disconnect(FAutoStart)) {
        SetState(why, true);
    }
}

// Common end of Start and StartFile. It takes over an open descriptor, gathers the port and
// pipeline settings into the header, and hands both to a new writer before it listens for events.
bool TFlightRecorder::StartFd(int fd, const QString& path)
{
    // The old writer's subscriptions must be gone before Listen stores new ones in the same
    // fields.
    Stop("a new recording");

    const TComSettings& settings = FPort.settings();
    TFlightLogHeader header;
    // The header and the clock-step check share this stamp, so a step before the first event is
    // measured from the start of the recording.
    FLastStamp = TReceiveStamp::Now();
    header.startedAt = FLastStamp.utc;
    header.program = "nolvar " NOLVAR_VERSION;
    header.port = settings.Port.toStdString();
    header.baudRate = EntryOf(settings.BaudRate).Rate;
    header.dataBits = std::stoi(EntryOf(settings.DataBits).Text);
    header.parity = settingName(EntryOf(settings.Parity).Text);
    header.stopBits = settingName(EntryOf(settings.StopBits).Text);
    header.flowControl = settingName(EntryOf(FlowControlKind(settings.FlowControl)).Text);
    header.lineEnd = FPipeline.StopString();
    header.decimalSeparator = FormatSettings().DecimalSeparator;
    header.pending = std::string(FPipeline.Pending());
    header.portOpen = FPort.Connected();

    // Notices are queued, so one from an earlier writer may arrive while a newer one records. The
    // number tells them apart.
    const std::uint64_t id = FNextId++;
    // The writer's notices come from its worker too: handle them on this object's thread.
    auto onNotice = [this, id](TFlightLogWriter::TNotice notice, const std::string& message) {
        QMetaObject::invokeMethod(
            this,
            [this, id, notice, text = QString::fromStdString(message)] {
                HandleNotice(id, static_cast<int>(notice), text);
            },
            Qt::QueuedConnection);
    };
    FWriter = std::make_unique<TFlightLogWriter>(fd, QFile::encodeName(path).toStdString(), header,
                                                 std::move(onNotice));
    FWriterId = id;
    FPath = path;
    // Listen copies the plain pointer out of FWriter, so FWriter has to be set by now.
    Listen();
    SetState(QStringLiteral("recording: %1").arg(QFileInfo(path).fileName()));
    return true;
}

// Does not wait for the disk. The writer moves to FClosing, which leaves FWriter null and
// Recording() false at once, and stays there until its Closed notice arrives.
void TFlightRecorder::Stop(const std::string& reason)
{
    if (!FWriter) {
        return;
    }
    StopListening();
    FWriter->Close(reason);
    FClosing.emplace(FWriterId, std::move(FWriter));
    FPath.clear();
    SetState(QString());
}

// Checked when a recording is about to start; one that is already running goes on.
void TFlightRecorder::SetRefusal(const QString& why)
{
    FRefusal = why;
}

// The notice comes as an int because the header only forward-declares the writer, so its nested
// enum cannot be named there.
void TFlightRecorder::HandleNotice(std::uint64_t id, int notice, const QString& message)
{
    switch (static_cast<TFlightLogWriter::TNotice>(notice)) {
    case TFlightLogWriter::TNotice::QueueFull:
        // FWriterId keeps its value after Stop, so the id alone is not enough: FWriter must also
        // still be there for the notice to concern the current recording.
        if (id == FWriterId && FWriter) {
            SetState(QStringLiteral("recording: %1 (events dropped: the disk cannot keep up)")
                         .arg(QFileInfo(FPath).fileName()),
                     true);
        }
        break;
    case TFlightLogWriter::TNotice::Failed:
        // The writer is not told to close here; it only waits in FClosing like a stopped one.
        if (id == FWriterId && FWriter) {
            StopListening();
            FClosing.emplace(FWriterId, std::move(FWriter));
            FPath.clear();
            SetState(QStringLiteral("recording stopped: %1").arg(message), true);
        }
        break;
    case TFlightLogWriter::TNotice::Closed:
        FClosing.erase(id); // the worker has finished: joining it does not wait
        break;
    }
}

// Connects the writer to its event sources. The callbacks keep a plain pointer to it, so
// StopListening has to run before FWriter is moved or destroyed.
void TFlightRecorder::Listen()
{
    TFlightLogWriter* writer = FWriter.get();
    FBytesSubscription =
        FPipeline.SubscribeBytes([this, writer](std::string_view bytes, const TReceiveStamp& at) {
            writer->WriteReceived(Stamped(at), bytes);
        });
    // Lines are numbered within the recording, as a replay of it numbers them.
    const std::uint64_t before = FPipeline.Last() ? FPipeline.Last()->number : 0;
    FLinesSubscription = FPipeline.SubscribeLines([writer, before](const TReceivedLinePtr& line) {
        writer->WriteLine(*line, line->number - before);
    });
    // The watch is looked at only here: one set while a recording runs gets no subscription until
    // the next start.
    if (FWatch != nullptr) {
        FAlarmSubscription = FWatch->SubscribeAlarms(
            [this, writer](const TAlarm& alarm, TFlightWatch::TAlarmEvent event) {
                // Each event carries the time of its own step in the alarm's life; the time it was
                // raised stands in when that step has no stamp.
                const TReceiveStamp& at = event == TFlightWatch::TAlarmEvent::Raised ? alarm.raised
                                          : event == TFlightWatch::TAlarmEvent::Acknowledged
                                              ? alarm.acknowledged.value_or(alarm.raised)
                                              : alarm.cleared.value_or(alarm.raised);
                // Stamped is evaluated before Write is called, so a clock_step event lands in the
                // log ahead of the alarm.
                writer->Write({Stamped(at), TAlarmNoted{std::string(AlarmKindName(alarm.kind)),
                                                        std::string(TFlightWatch::EventName(event)),
                                                        alarm.text}});
            });
    }
    FPortConnections = {
        connect(&FPort, &TComPort::written, this,
                [this, writer](const QByteArray& bytes, const QString& error) {
                    writer->Write({Stamped(TReceiveStamp::Now()),
                                   TCommandWritten{bytes.toStdString(), error.toStdString()}});
                }),
        connect(&FPort, &TComPort::linkLost, this,
                [this, writer](const QString& reason) {
                    writer->Write({Stamped(TReceiveStamp::Now()), TLinkLost{reason.toStdString()}});
                }),
        connect(&FPort, &TComPort::linkRestored, this,
                [this, writer] {
                    writer->Write({Stamped(TReceiveStamp::Now()),
                                   TLinkRestored{FPort.settings().Port.toStdString()}});
                }),
    };
}

// Writes through FWriter, so it may only be called while a recording is on.
TReceiveTime TFlightRecorder::Stamped(const TReceiveStamp& at)
{
    if (const auto step = ClockStepEvent(FLastStamp, at)) {
        FWriter->Write(*step);
    }
    return at.utc;
}

void TFlightRecorder::StopListening() noexcept
{
    // Listen makes the bytes and lines subscriptions together, so testing one covers both. Zero
    // marks "not subscribed", which makes a repeated call harmless.
    if (FBytesSubscription != 0) {
        FPipeline.Unsubscribe(FBytesSubscription);
        FPipeline.Unsubscribe(FLinesSubscription);
        FBytesSubscription = 0;
        FLinesSubscription = 0;
    }
    if (FAlarmSubscription != 0) {
        FWatch->Unsubscribe(FAlarmSubscription);
        FAlarmSubscription = 0;
    }
    for (const QMetaObject::Connection& connection : FPortConnections) {
        disconnect(connection);
    }
    FPortConnections.clear();
}

void TFlightRecorder::SetState(const QString& state, bool trouble)
{
    // Both fields are set before the signal, so a slot that asks Trouble() gets the answer for the
    // new text. An unchanged text sends no signal.
    if (state != FState) {
        FState = state;
        FTrouble = trouble;
        emit stateChanged(FState);
    }
}

} // namespace nolvar
