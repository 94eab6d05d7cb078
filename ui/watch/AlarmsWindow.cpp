// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/AlarmsWindow.h"

#include "flight/FlightTexts.h"

#include <QAction>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace nolvar {

// Shows the watch's alarms in a two-column list that is refreshed on each alarm event and each
// reset the watch reports. Both notifications run the same ShowList, which reads the whole alarm
// vector again rather than applying the one change, so the window holds no alarm data beyond its
// rows. The constructor has to build the list before it subscribes, because ShowList works on
// FList, and the destructor ends both subscriptions.
QString AlarmLine(const TAlarm& alarm)
{
    return QString::fromStdString(UtcClockText(alarm.raised.utc) + " UTC  " + alarm.text);
}

TAlarmsWindow::TAlarmsWindow(TFlightWatch& watch, QAction* acknowledge, QWidget* parent)
    : QWidget(parent, Qt::Window), FWatch(watch)
{
    setObjectName(QStringLiteral("AlarmsWindow"));
    setWindowTitle(QStringLiteral("nolvar - alarms"));
    resize(720, 360);
    auto* layout = new QVBoxLayout(this);
    FList = new QTreeWidget(this);
    FList->setObjectName(QStringLiteral("AlarmList"));
    FList->setColumnCount(2);
    FList->setHeaderLabels({QStringLiteral("alarm"), QStringLiteral("state")});
    FList->setRootIsDecorated(false);
    FList->setUniformRowHeights(true);
    FList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    FList->header()->setStretchLastSection(false);
    layout->addWidget(FList);
    auto* button = new QPushButton(acknowledge->text(), this);
    button->setObjectName(QStringLiteral("AcknowledgeButton"));
    button->setToolTip(acknowledge->toolTip());
    // The click triggers the action itself, so button and shortcut run the same code.
    connect(button, &QPushButton::clicked, acknowledge, &QAction::trigger);
    layout->addWidget(button, 0, Qt::AlignRight);
    addAction(acknowledge); // its shortcut works here too

    // The callbacks ignore which alarm changed and how. They hold a bare this, so their
    // subscriptions must not outlive the window.
    FAlarms =
        FWatch.SubscribeAlarms([this](const TAlarm&, TFlightWatch::TAlarmEvent) { ShowList(); });
    FResets = FWatch.SubscribeResets([this] { ShowList(); });
    // Alarms raised before the window was opened are listed by this first call, without waiting
    // for an event.
    ShowList();
}

TAlarmsWindow::~TAlarmsWindow()
{
    FWatch.Unsubscribe(FAlarms);
    FWatch.Unsubscribe(FResets);
}

// Rows are changed in place, one per alarm, the newest first: a list that is cleared and
// filled again with every change makes the accessibility interface and a screen reader
// start over.
void TAlarmsWindow::ShowList()
{
    const std::vector<TAlarm>& alarms = FWatch.Alarms();
    const auto count = static_cast<int>(alarms.size());
    // Surplus rows go from the end; takeTopLevelItem hands the item over to the caller, hence the
    // delete. With no alarms left this empties the list.
    while (FList->topLevelItemCount() > count) {
        delete FList->takeTopLevelItem(FList->topLevelItemCount() - 1);
    }
    while (FList->topLevelItemCount() < count) {
        FList->addTopLevelItem(new QTreeWidgetItem);
    }
    for (int row = 0; row < count; ++row) {
        // Row 0 reads the last element: with three alarms, rows 0, 1 and 2 take indexes 2, 1 and
        // 0.
        const TAlarm& alarm = alarms[alarms.size() - 1 - static_cast<std::size_t>(row)];
        QTreeWidgetItem* item = FList->topLevelItem(row);
        const QColor colour = alarm.state == TAlarmState::Active ? QColor(0xff, 0x60, 0x60)
                                                                 : palette().text().color();
        const QString texts[] = {AlarmLine(alarm),
                                 QString::fromLatin1(AlarmStateName(alarm.state))};
        for (int column = 0; column < 2; ++column) {
            // After a new alarm the texts move down one row, so cells are compared and only those
            // that differ are written.
            if (item->text(column) != texts[column]) {
                item->setText(column, texts[column]);
            }
            if (item->foreground(column).color() != colour) {
                item->setForeground(column, colour);
            }
        }
    }
}

QStringList TAlarmsWindow::Rows() const
{
    QStringList rows;
    for (int i = 0; i < FList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = FList->topLevelItem(i);
        rows << row->text(0) + QLatin1Char('\t') + row->text(1);
    }
    return rows;
}

} // namespace nolvar
