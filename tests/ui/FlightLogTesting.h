// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for the flight log's window tests: reading a log back, writing one by hand, and
// every text the main window shows.

#include "WindowTesting.h"
#include "log/FlightLog.h"

#include <QLabel>
#include <QMap>
#include <QString>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nolvar::test {

struct TFlightLogContents
{
    std::vector<TFlightLogHeader> headers;
    std::vector<TFlightEvent> events;
    std::vector<std::string> problems;

    // Every received byte, in order.
    std::string received() const
    {
        std::string bytes;
        for (const TFlightEvent& event : events) {
            if (const auto* batch = std::get_if<TBytesReceived>(&event.body)) {
                bytes += batch->bytes;
            }
        }
        return bytes;
    }

    template <typename Event> std::vector<Event> all() const
    {
        std::vector<Event> found;
        for (const TFlightEvent& event : events) {
            if (const auto* body = std::get_if<Event>(&event.body)) {
                found.push_back(*body);
            }
        }
        return found;
    }
};

inline std::string readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline TFlightLogContents readFlightLog(const std::string& path)
{
    TFlightLogContents contents;
    TFlightLogParser parser(
        [&](const TFlightLogHeader& header) { contents.headers.push_back(header); },
        [&](const TFlightEvent& event) { contents.events.push_back(event); });
    parser.Add(readFileBytes(path));
    parser.Finish();
    contents.problems = parser.Problems();
    return contents;
}

inline void writeFlightLog(const std::string& path, const TFlightLogHeader& header,
                           const std::vector<TFlightEvent>& events, const std::string& tail = {})
{
    std::string text = EncodeHeader(header);
    for (const TFlightEvent& event : events) {
        AppendEvent(text, event);
    }
    std::ofstream(path, std::ios::binary) << text << tail;
}

// Every label the device's data writes (the value labels and the status panels) and the
// list, by name: what a replay must show as the live window showed it.
inline QMap<QString, QString> shownTexts(const QWidget& form)
{
    QMap<QString, QString> texts;
    for (const QLabel* label : form.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name.startsWith(QLatin1String("lb")) || name.startsWith(QLatin1String("Status")) ||
            name == QLatin1String("Label1")) {
            texts.insert(name, label->text());
        }
    }
    texts.insert(QStringLiteral("ListBox1"), listEntries(form).join(QLatin1Char('\n')));
    return texts;
}

} // namespace nolvar::test
