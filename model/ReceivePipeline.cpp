// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReceivePipeline.h"

#include <stdexcept>

namespace nolvar {

namespace {

// Drives each received batch from raw bytes to a shared record. Receive tells the byte listeners,
// then the splitter hands complete lines to HandleLine, which feeds the cutter; the cutter's data
// callback updates the view and then calls LineDecoded. That builds the record from the cutter and
// the view, and passes it to the line listeners. FBatchTime and FLine carry the receive time and
// the current line across the callbacks, so both must be set before the cutter runs.
TDecodedValues ValuesOf(TCutter& cutter)
{
    TDecodedValues values;
    values.batteryVolts = static_cast<double>(cutter.UBatterie().getSpannung());
    values.chargingVolts = static_cast<double>(cutter.ULadepumpe().getSpannung());
    values.capacitorVolts = static_cast<double>(cutter.UKondensator().getSpannung());
    values.ucMaxVolts = static_cast<double>(cutter.UCcutoff());
    values.chargePercent = static_cast<double>(cutter.ChargePercent(&values.chargeEstimated));
    values.pressureHpa = static_cast<double>(cutter.Baro_P());
    values.filteredPressureHpa = static_cast<double>(cutter.Baro_PFilter());
    values.temperatureCelsius = static_cast<double>(cutter.Baro_T());
    values.ascentTimer = cutter.AscentTimer();
    values.descentTimer = cutter.DescentTimer();
    return values;
}

} // namespace

TReceivePipeline::TReceivePipeline()
{
    BindCutter();
}

void TReceivePipeline::BindCutter()
{
    FCutter.setOnnewTimerEvent([this](const std::string& kennung, TTimerRec aTimer) {
        FView.CutterNewTimerEvent(kennung, aTimer);
    });
    FCutter.setOnnewComData([this](const std::string& data) {
        // The view must take the line in first, because LineDecoded copies its texts into the
        // record.
        FView.CutterNewComData(FCutter, data);
        LineDecoded();
    });
}

TReceivePipeline::~TReceivePipeline() = default;

void TReceivePipeline::Reset()
{
    FSplitter.Clear();
    FCutter = TCutter();
    // The new cutter has no handlers of ours yet; without them no line would reach the view or the
    // listeners.
    BindCutter();
    FView = TTelemetryView();
    FLast.reset();
    // Comes last, so that the listeners find the pipeline already reset.
    FResetListeners.Notify(FOnError);
}

void TReceivePipeline::Receive(std::string_view bytes, const TReceiveStamp& at)
{
    // A line begun in an earlier batch gets the time of the batch that completes it.
    FBatchTime = at;
    FBytesListeners.Notify(FOnError, bytes, at);
    FSplitter.Add(bytes, [this](const std::string& line) { HandleLine(line); });
}

void TReceivePipeline::HandleLine(const std::string& line)
{
    FLine = &line;
    FCutter.readComData(line);
    FLine = nullptr;
}

// Runs inside TCutter::readComData, after the cutter and the view took the line in.
void TReceivePipeline::LineDecoded()
{
    auto record = std::make_shared<TReceivedLine>();
    record->number = ++FLineCount;
    record->receivedAt = FBatchTime.utc;
    record->monotonicAt = FBatchTime.monotonic;
    record->bytes = *FLine;
    record->kind = FCutter.LastLineKind();
    record->decoded = FCutter.LastLineDecoded();
    record->values = ValuesOf(FCutter);
    record->texts = FView.texts();
    FLast = std::move(record);

    // This copy keeps the record alive for the whole round, whatever happens to FLast.
    const TReceivedLinePtr last = FLast;
    FLineListeners.Notify(FOnError, last);
}

TReceivePipeline::TSubscription TReceivePipeline::SubscribeLines(TLineListener listener)
{
    // One counter numbers all three kinds of listener, so Unsubscribe can try every list and hit
    // only the right one.
    return FLineListeners.Add(FNextId++, std::move(listener));
}

TReceivePipeline::TSubscription TReceivePipeline::SubscribeBytes(TBytesListener listener)
{
    return FBytesListeners.Add(FNextId++, std::move(listener));
}

TReceivePipeline::TSubscription TReceivePipeline::SubscribeResets(TResetListener listener)
{
    return FResetListeners.Add(FNextId++, std::move(listener));
}

void TReceivePipeline::Unsubscribe(TSubscription subscription) noexcept
{
    FLineListeners.Remove(subscription);
    FBytesListeners.Remove(subscription);
    FResetListeners.Remove(subscription);
}

} // namespace nolvar
