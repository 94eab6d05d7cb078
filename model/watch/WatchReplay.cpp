// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/WatchReplay.h"

namespace nolvar {

// Turns log records into calls on the watch. Neither function keeps state of its own, so the order
// of the calls is the order in which the watch lives through the flight.
void ReplayHeaderToWatch(TFlightWatch& watch, const TFlightLogHeader& header,
                         const TReceiveStamp& at)
{
    if (header.portOpen) {
        watch.PortOpened(at);
    }
}

void ReplayEventToWatch(TFlightWatch& watch, const TFlightEvent& event, const TReceiveStamp& at)
{
    if (std::holds_alternative<TClockStepped>(event.body)) {
        return;
    }
    // Time moves on before the event is told, and an event with no branch below still counts as a
    // tick.
    watch.Tick(at);
    if (const auto* lost = std::get_if<TLinkLost>(&event.body)) {
        watch.LinkLost(at, lost->reason);
    } else if (std::holds_alternative<TLinkRestored>(event.body)) {
        watch.LinkRestored(at);
    } else if (const auto* command = std::get_if<TCommandWritten>(&event.body)) {
        watch.CommandWritten(at, command->bytes, command->error.empty());
    } else if (const auto* alarm = std::get_if<TAlarmNoted>(&event.body);
               alarm != nullptr && alarm->state == "acknowledged") {
        watch.Acknowledge(at);
    }
}

} // namespace nolvar
