// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one owner of the flight values. It listens to a receive pipeline and works out, once
// for every record, what everyone else reads here: the values (altitude, maximum, vertical
// rate, phase, launch and burst), the points the plots draw and their time. The plots
// window, the MQTT sharing and the flight watch listen to it rather than to the pipeline,
// so they can never disagree. A reset of the pipeline (a replay of another flight) starts
// the flight afresh, and its listeners hear of it.

#include "Listeners.h"
#include "ReceivePipeline.h"
#include "flight/FlightSeries.h"
#include "flight/FlightValues.h"

#include <functional>

namespace nolvar {

class TFlight
{
public:
    // After a record was taken in: the record and the points it added.
    using TUpdateListener =
        std::function<void(const TReceivedLinePtr& line, const TSeriesUpdate& points)>;
    // The flight started afresh; nothing of the earlier one holds.
    using TResetListener = std::function<void()>;

    // Listens to the pipeline from here to the end; the pipeline must outlive the flight.
    // What a listener of the flight throws reaches the pipeline's error handler.
    explicit TFlight(TReceivePipeline& pipeline, const TFlightSettings& settings = {});
    ~TFlight();
    TFlight(const TFlight&) = delete;
    TFlight& operator=(const TFlight&) = delete;

    TSubscription Subscribe(TUpdateListener listener);
    TSubscription SubscribeResets(TResetListener listener);
    void Unsubscribe(TSubscription subscription) noexcept;

    const TFlightValues& Values() const noexcept { return FSeries.Values(); }
    const TFlightSeries& Series() const noexcept { return FSeries; }

private:
    void Take(const TReceivedLinePtr& line);
    void Restart();

    TReceivePipeline& FPipeline;
    TFlightSeries FSeries;
    TListeners<const TReceivedLinePtr&, const TSeriesUpdate&> FUpdateListeners;
    TListeners<> FResetListeners;
    TSubscription FNextId = 1;
    TSubscription FLines = 0;
    TSubscription FResets = 0;
};

} // namespace nolvar
