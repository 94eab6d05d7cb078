#pragma once

#include "ComPort.h"
#include "LineSplitter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

namespace nolvar {

// Cuts the bytes a TComPort receives into lines and raises OnPacket once per complete line,
// in order, on the window thread. Bytes 128 to 255 are kept as they are (Latin-1).
class TComDataPacket : public QObject
{
    Q_OBJECT

public:
    using TPacketEvent = std::function<void(const std::string& str)>;

    explicit TComDataPacket(QObject* parent = nullptr);

    // Binds to a port (nullptr unbinds); the unterminated rest is forgotten whenever the
    // port (re)opens, so text cut off by a lost link is never glued to the next line.
    void setComPort(TComPort* port);
    TComPort* ComPort() const noexcept { return FComPort; }

    std::string StopString() const { return FSplitter.StopString(); }
    void setStopString(std::string stopString) { FSplitter.SetStopString(std::move(stopString)); }

    void setOnPacket(TPacketEvent handler) { FOnPacket = std::move(handler); }

    // Feeds bytes as if received (the port calls this; so can tools). An exception thrown
    // by OnPacket stops at this boundary: it is logged with qWarning and the next line is
    // delivered as usual, so an error in handling received data never reaches the event
    // loop.
    void HandleData(const QByteArray& bytes);

private:
    void deliver(const std::string& line) noexcept;

    TLineSplitter FSplitter;
    TPacketEvent FOnPacket;
    QPointer<TComPort> FComPort;
};

} // namespace nolvar
