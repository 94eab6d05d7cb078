// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Listeners.h"
#include "ReceiveTime.h"
#include "device/LineSplitter.h"
#include "device/Protocol.h"
#include "device/TelemetryView.h"
#include "device/uNolvar.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nolvar {

// The cutter's state after a line, as numbers in the units an operator reads.
struct TDecodedValues
{
    double batteryVolts = 0.0;
    double chargingVolts = 0.0;
    double capacitorVolts = 0.0;
    double ucMaxVolts = 0.0; // the capacitor's cut-off voltage
    double chargePercent = 0.0;
    bool chargeEstimated = false; // no usable charging voltage: the level is a fallback
    double pressureHpa = 0.0;
    double filteredPressureHpa = 0.0;
    double temperatureCelsius = 0.0;
    TTimerRec ascentTimer;
    TTimerRec descentTimer;
};

// One received line and everything that follows from it. Records are immutable and
// shared: a listener may keep one as long as it likes, on any thread.
struct TReceivedLine
{
    std::uint64_t number = 0;   // 1 for the first line the pipeline cut, then one up
    TReceiveTime receivedAt;    // when the batch that completed the line arrived, in UTC
    TMonotonicTime monotonicAt; // the same moment on the clock that never steps
    std::string bytes;          // the line as received, without its line end
    TLineKind kind = TLineKind::Other;
    bool decoded = false; // a decoded kind whose fields all converted
    TDecodedValues values;
    TTelemetryTexts texts; // every text the main window shows after this line
};

using TReceivedLinePtr = std::shared_ptr<const TReceivedLine>;

// The receive pipeline: the one owner of the line splitter, the cutter and the display
// texts. Bytes go in with their receive time; for every complete line one TReceivedLine
// comes out and goes to every listener, in the order of subscription. The window, the
// replay tool, the flight log and the plots listen to the same records, so a line is
// decoded once and everyone sees the same result.
//
// Not thread-safe: feed it and subscribe to it from one thread. A listener must not feed
// the pipeline it listens to.
class TReceivePipeline
{
public:
    using TLineListener = std::function<void(const TReceivedLinePtr& line)>;
    // Raw bytes as they arrived, before any of their lines are handled.
    using TBytesListener = std::function<void(std::string_view bytes, const TReceiveStamp& at)>;
    // The pipeline started afresh (Reset): what was worked out from earlier lines is void.
    using TResetListener = std::function<void()>;
    // Called with whatever a listener threw; the other listeners still get the record.
    using TErrorHandler = std::function<void(const std::exception& error)>;
    using TSubscription = nolvar::TSubscription;

    TReceivePipeline();
    ~TReceivePipeline();
    TReceivePipeline(const TReceivePipeline&) = delete;
    TReceivePipeline& operator=(const TReceivePipeline&) = delete;

    // Hands a batch to the byte listeners, then cuts it into lines and handles each line.
    void Receive(std::string_view bytes, const TReceiveStamp& at);
    // The same for a time that never stepped (TReceiveStamp::Steady).
    void Receive(std::string_view bytes, TReceiveTime at)
    {
        Receive(bytes, TReceiveStamp::Steady(at));
    }

    // Forgets the unterminated rest: a new connection starts collecting afresh.
    void Restart() noexcept { FSplitter.Clear(); }

    // Starts afresh as a new pipeline does, for a replay of another flight: the cutter's
    // values, the texts and the unterminated rest are forgotten. Listeners, the stop string
    // and the line numbers go on; the reset listeners are told. Not from inside a listener.
    void Reset();

    // The text waiting for its line end.
    std::string_view Pending() const noexcept { return FSplitter.Pending(); }

    const std::string& StopString() const noexcept { return FSplitter.StopString(); }
    // Throws std::invalid_argument for an empty stop string.
    void SetStopString(std::string stopString) { FSplitter.SetStopString(std::move(stopString)); }

    // Listeners may subscribe and unsubscribe at any time, also from inside a listener; a
    // listener subscribed while a line is handled gets the next line first.
    TSubscription SubscribeLines(TLineListener listener);
    TSubscription SubscribeBytes(TBytesListener listener);
    TSubscription SubscribeResets(TResetListener listener);
    void Unsubscribe(TSubscription subscription) noexcept;

    void SetErrorHandler(TErrorHandler handler) { FOnError = std::move(handler); }

    // The newest record; null before the first line.
    const TReceivedLinePtr& Last() const noexcept { return FLast; }
    // The texts the window shows now (its built-in texts before the first line).
    const TTelemetryTexts& Texts() const noexcept { return FView.texts(); }
    const TCutter& Cutter() const noexcept { return FCutter; }

private:
    void BindCutter();
    void HandleLine(const std::string& line);
    void LineDecoded();

    TLineSplitter FSplitter;
    TCutter FCutter;
    TTelemetryView FView;
    TListeners<const TReceivedLinePtr&> FLineListeners;
    TListeners<std::string_view, const TReceiveStamp&> FBytesListeners;
    TListeners<> FResetListeners;
    TErrorHandler FOnError;
    TSubscription FNextId = 1;
    const std::string* FLine = nullptr;
    TReceiveStamp FBatchTime;
    std::uint64_t FLineCount = 0;
    TReceivedLinePtr FLast;
};

} // namespace nolvar
