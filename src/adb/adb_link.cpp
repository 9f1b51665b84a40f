#include "adb/adb_link.h"

#include "core/error.h"

namespace vexmira::adb {

void AdbLink::checkPayloadLength(const AdbPacket &header) const
{
    if (header.payloadLength > _maxPayloadLimit)
        throw Error(QStringLiteral("Packet payload too large: %1 > %2")
                        .arg(header.payloadLength)
                        .arg(_maxPayloadLimit),
                    ErrorKind::NetworkError);
}

} // namespace vexmira::adb
