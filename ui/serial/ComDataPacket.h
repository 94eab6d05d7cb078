// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/ComPort.h"

#include <QObject>
#include <QPointer>

#include <string>

namespace nolvar {

class TReceivePipeline;

// Feeds the bytes a TComPort receives, with their receive time, into a receive pipeline,
// which cuts them into lines and hands every line to its listeners on the window thread.
// Bytes 128 to 255 are kept as they are (Latin-1). An exception thrown by a listener stops
// at this boundary: it is logged with qWarning and the next line is delivered as usual, so
// an error in handling received data never reaches the event loop.
class TComDataPacket : public QObject
{
    Q_OBJECT

public:
    // The pipeline must outlive this object.
    explicit TComDataPacket(TReceivePipeline& pipeline, QObject* parent = nullptr);

    // Binds to a port (nullptr unbinds); the unterminated rest is forgotten whenever the
    // port (re)opens, so text cut off by a lost link is never glued to the next line.
    void setComPort(TComPort* port);
    TComPort* ComPort() const noexcept { return FComPort; }

    const std::string& StopString() const noexcept;
    void setStopString(std::string stopString);

    // Feeds bytes as if received now (the port calls this).
    void HandleData(const QByteArray& bytes);

private:
    TReceivePipeline& FPipeline;
    QPointer<TComPort> FComPort;
};

} // namespace nolvar
