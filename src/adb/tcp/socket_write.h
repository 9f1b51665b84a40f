#pragma once
// Writing to a connected TCP socket without waiting for the event loop: what the links over
// TCP (plain packets, TLS records) hand to the kernel.

#include <QByteArrayView>
#include <QTcpSocket>

namespace vexmira::adb {

// Writes `first`, then `second`, to the socket. While nothing waits in the socket's own
// buffer they go to the kernel in one call, straight from their buffers, as far as its send
// buffer takes them (no copy, and with TCP_NODELAY no segment of the first part alone); what
// the kernel did not take waits in the socket's buffer, which sends it as the kernel takes it
// and reports a failure. Platforms without that call (Windows) use the socket's buffer only.
void writeThrough(QTcpSocket *socket, QByteArrayView first, QByteArrayView second = {});

} // namespace vexmira::adb
