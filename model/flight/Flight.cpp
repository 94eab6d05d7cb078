// SPDX-License-Identifier: GPL-3.0-or-later
#include "flight/Flight.h"

namespace nolvar {

TFlight::TFlight(TReceivePipeline& pipeline, const TFlightSettings& settings)
    : FPipeline(pipeline), FSeries(settings)
{
    // Both callbacks capture this, so the ids are kept for the destructor to end the subscriptions
    // before the object is gone.
    FLines = FPipeline.SubscribeLines([this](const TReceivedLinePtr& line) { Take(line); });
    FResets = FPipeline.SubscribeResets([this] { Restart(); });
}

TFlight::~TFlight()
{
    FPipeline.Unsubscribe(FLines);
    FPipeline.Unsubscribe(FResets);
}

TSubscription TFlight::Subscribe(TUpdateListener listener)
{
    // Both listener lists draw ids from the same counter, so an id belongs to one list only and
    // Unsubscribe can simply try both.
    return FUpdateListeners.Add(FNextId++, std::move(listener));
}

TSubscription TFlight::SubscribeResets(TResetListener listener)
{
    return FResetListeners.Add(FNextId++, std::move(listener));
}

void TFlight::Unsubscribe(TSubscription subscription) noexcept
{
    FUpdateListeners.Remove(subscription);
    FResetListeners.Remove(subscription);
}

void TFlight::Take(const TReceivedLinePtr& line)
{
    // The series takes the record in before anyone is told, so a listener that reads Values or
    // Series finds this record included.
    const TSeriesUpdate points = FSeries.Add(*line);
    FUpdateListeners.NotifyThenThrow(line, points);
}

void TFlight::Restart()
{
    FSeries.Reset();
    FResetListeners.NotifyThenThrow();
}

} // namespace nolvar
