#pragma once

#include "LineSplitter.h"

#include <QObject>

#include <functional>
#include <string>

namespace nolvar {

class TComPort;

// Cuts the bytes a TComPort receives into lines and raises OnPacket once per complete line,
// in order, on the window thread. Bytes 128 to 255 are kept as they are (Latin-1).
class TComDataPacket : public QObject
{
    Q_OBJECT

public:
    using TPacketEvent = std::function<void(const std::string& str)>;

    explicit TComDataPacket(QObject* parent = nullptr);

    // Binds to a port; the unterminated rest is forgotten whenever the port (re)opens, so
    // text cut off by a lost link is never glued to the next line.
    void setComPort(TComPort* port);

    std::string StopString() const { return FSplitter.StopString(); }
    void setStopString(std::string stopString) { FSplitter.SetStopString(std::move(stopString)); }

    void setOnPacket(TPacketEvent handler) { FOnPacket = std::move(handler); }

    // Feeds bytes as if received (the port calls this; so can tools).
    void HandleData(const QByteArray& bytes);

private:
    TLineSplitter FSplitter;
    TPacketEvent FOnPacket;
};

} // namespace nolvar
