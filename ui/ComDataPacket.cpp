/*
 * Passes the bytes of the bound port through a line splitter and hands each line it yields to the
 * packet handler, keeping the handler's exceptions away from the port's signal.
 */
#include "ComDataPacket.h"

#include <QtGlobal>

#include <exception>
#include <string_view>

namespace nolvar {

TComDataPacket::TComDataPacket(QObject* parent) : QObject(parent) {}

void TComDataPacket::setComPort(TComPort* port)
{
    // Without this, the old port would go on feeding the same splitter, or a port set twice would
    // deliver its bytes twice.
    if (FComPort != nullptr) {
        disconnect(FComPort, nullptr, this, nullptr);
    }
    FComPort = port;
    if (port != nullptr) {
        connect(port, &TComPort::dataReceived, this, &TComDataPacket::HandleData);
        connect(port, &TComPort::opened, this, [this] { FSplitter.Clear(); });
    }
}

void TComDataPacket::HandleData(const QByteArray& bytes)
{
    const std::string_view batch(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    FSplitter.Add(batch, [this](const std::string& line) { deliver(line); });
}

void TComDataPacket::deliver(const std::string& line) noexcept
{
    if (!FOnPacket) {
        return;
    }
    try {
        FOnPacket(line);
    } catch (const std::exception& e) {
        qWarning("Received line not handled: %s", e.what());
    } catch (...) {
        qWarning("Received line not handled: unknown error");
    }
}

} // namespace nolvar
