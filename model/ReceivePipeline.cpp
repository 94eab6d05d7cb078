// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReceivePipeline.h"

#include <algorithm>
#include <stdexcept>

namespace nolvar {

namespace {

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
        FView.CutterNewComData(FCutter, data);
        LineDecoded();
    });
}

TReceivePipeline::~TReceivePipeline() = default;

void TReceivePipeline::Reset()
{
    FSplitter.Clear();
    FCutter = TCutter();
    BindCutter();
    FView = TTelemetryView();
    FLast.reset();
}

void TReceivePipeline::Receive(std::string_view bytes, TReceiveTime at)
{
    FBatchTime = at;
    Notify(FBytesListeners, bytes, at);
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
    record->receivedAt = FBatchTime;
    record->bytes = *FLine;
    record->kind = FCutter.LastLineKind();
    record->decoded = FCutter.LastLineDecoded();
    record->values = ValuesOf(FCutter);
    record->texts = FView.texts();
    FLast = std::move(record);

    const TReceivedLinePtr last = FLast;
    Notify(FLineListeners, last);
}

template <typename Listener, typename... Args>
void TReceivePipeline::Notify(std::deque<TEntry<Listener>>& listeners, const Args&... args)
{
    ++FNotifying;
    const std::size_t count = listeners.size(); // not those subscribed meanwhile
    for (std::size_t i = 0; i < count; ++i) {
        if (!listeners[i].active) {
            continue;
        }
        try {
            listeners[i].listener(args...);
        } catch (const std::exception& error) {
            Report(error);
        } catch (...) {
            Report(std::runtime_error("unknown error"));
        }
    }
    --FNotifying;
    Compact();
}

void TReceivePipeline::Report(const std::exception& error) noexcept
{
    if (!FOnError) {
        return;
    }
    try {
        FOnError(error);
    } catch (...) {
        // Nothing is left to tell; the next listener still gets its record.
    }
}

TReceivePipeline::TSubscription TReceivePipeline::SubscribeLines(TLineListener listener)
{
    if (!listener) {
        throw std::invalid_argument("an empty line listener");
    }
    FLineListeners.push_back({FNextId, std::move(listener), true});
    return FNextId++;
}

TReceivePipeline::TSubscription TReceivePipeline::SubscribeBytes(TBytesListener listener)
{
    if (!listener) {
        throw std::invalid_argument("an empty bytes listener");
    }
    FBytesListeners.push_back({FNextId, std::move(listener), true});
    return FNextId++;
}

void TReceivePipeline::Unsubscribe(TSubscription subscription) noexcept
{
    // While listeners run, the entry is only marked: the listener may be the one running.
    for (auto& entry : FLineListeners) {
        entry.active = entry.active && entry.id != subscription;
    }
    for (auto& entry : FBytesListeners) {
        entry.active = entry.active && entry.id != subscription;
    }
    Compact();
}

void TReceivePipeline::Compact()
{
    if (FNotifying > 0) {
        return;
    }
    std::erase_if(FLineListeners, [](const auto& entry) { return !entry.active; });
    std::erase_if(FBytesListeners, [](const auto& entry) { return !entry.active; });
}

} // namespace nolvar
