// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "watch/FlightWatch.h"

#include <QWidget>

class QAction;
class QTreeWidget;

namespace nolvar {

// "view" / "alarms": every alarm of the flight, the newest first, as "HH:MM:SS UTC  <text>"
// with its state (active, acknowledged, cleared), and the "acknowledge" button, which takes
// the action given (and its shortcut). It follows the watch from its construction to its
// end; a new flight starts a new list.
class TAlarmsWindow : public QWidget
{
    Q_OBJECT

public:
    // The watch must outlive the window.
    TAlarmsWindow(TFlightWatch& watch, QAction* acknowledge, QWidget* parent = nullptr);
    ~TAlarmsWindow() override;

    // The rows as shown: "<time and text>\t<state>", the newest first.
    QStringList Rows() const;

private:
    void ShowList();

    TFlightWatch& FWatch;
    QTreeWidget* FList = nullptr;
    TSubscription FAlarms = 0;
    TSubscription FResets = 0;
};

// "HH:MM:SS UTC  <text>": an alarm as the list and the log show it.
QString AlarmLine(const TAlarm& alarm);

} // namespace nolvar
