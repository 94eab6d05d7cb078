// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a flight log tells the flight watch when it is replayed, so that the watch raises the
// alarms it raised live at the same flight times: the port open at the start (when it was),
// and at each event's moment the time itself, the link's events, the commands written and
// the operator's acknowledgements. The alarms themselves the watch works out again from the
// flight; the log's alarm events are only read for the acknowledgements.

#include "log/FlightLog.h"
#include "watch/FlightWatch.h"

namespace nolvar {

// `at`: the stamp the log's feed gives the header's time (TFlightLogFeed::Stamp).
void ReplayHeaderToWatch(TFlightWatch& watch, const TFlightLogHeader& header,
                         const TReceiveStamp& at);
// Before the event is fed to the pipeline; `at`: its stamp from the feed. Clock steps tell
// the watch nothing: the feed takes them out of the stamps.
void ReplayEventToWatch(TFlightWatch& watch, const TFlightEvent& event, const TReceiveStamp& at);

} // namespace nolvar
