// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/ComDataPacket.h"

#include "ReceivePipeline.h"

#include <QtGlobal>

#include <string_view>
#include <utility>

namespace nolvar {

// Passes the bound port's bytes to the pipeline, stamped with the time HandleData runs. Binding
// connects two signals: received data goes to HandleData, and each opening restarts the pipeline.
// The stop string is kept by the pipeline.
TComDataPacket::TComDataPacket(TReceivePipeline& pipeline, QObject* parent)
    : QObject(parent), FPipeline(pipeline)
{
    FPipeline.SetErrorHandler([](const std::exception& error) {
        qWarning("Received line not handled: %s", error.what());
    });
}

void TComDataPacket::setComPort(TComPort* port)
{
    if (FComPort != nullptr) {
        // Drops both connections to the old port; otherwise it would keep feeding the pipeline,
        // and binding one port twice would deliver its batches twice.
        disconnect(FComPort, nullptr, this, nullptr);
    }
    FComPort = port;
    if (port != nullptr) {
        connect(port, &TComPort::dataReceived, this, &TComDataPacket::HandleData);
        connect(port, &TComPort::opened, this, [this] { FPipeline.Restart(); });
    }
}

const std::string& TComDataPacket::StopString() const noexcept
{
    return FPipeline.StopString();
}

void TComDataPacket::setStopString(std::string stopString)
{
    FPipeline.SetStopString(std::move(stopString));
}

void TComDataPacket::HandleData(const QByteArray& bytes)
{
    const std::string_view batch(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    FPipeline.Receive(batch, TReceiveStamp::Now());
}

} // namespace nolvar
