/*
 * Puts two byte ranges on a socket in order: one direct kernel call where the platform has it,
 * then the unsent tail through Qt's buffer, so a partial, refused or failed send shares one
 * fallback.
 */
#include "adb/tcp/socket_write.h"

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#endif

namespace vexmira::adb {

namespace {

// How many bytes the kernel took (0 when none could), or -1 when the socket failed (the
// socket's own next write reports it).
qint64 sendGathered(QTcpSocket *socket, QByteArrayView first, QByteArrayView second)
{
#ifdef Q_OS_UNIX
    iovec parts[2] = {{const_cast<char *>(first.data()), size_t(first.size())},
                      {const_cast<char *>(second.data()), size_t(second.size())}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = second.isEmpty() ? 1 : 2;
    for (;;) {
        // A peer that has gone yields an error here instead of SIGPIPE, and a full send buffer
        // returns instead of blocking the thread.
        const ssize_t sent = ::sendmsg(int(socket->socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#else
    Q_UNUSED(socket);
    Q_UNUSED(first);
    Q_UNUSED(second);
    return 0;
#endif
}

} // namespace

void writeThrough(QTcpSocket *socket, QByteArrayView first, QByteArrayView second)
{
    if (first.isEmpty()) {
        first = second;
        second = {};
    }
    if (first.isEmpty())
        return;
    qint64 sent = 0;
    // Bytes Qt still holds must leave first, or a direct send would overtake them. A failure's -1
    // becomes 0, so everything is queued.
    if (socket->bytesToWrite() == 0 && socket->socketDescriptor() != -1)
        sent = std::max<qint64>(0, sendGathered(socket, first, second));
    if (sent < first.size()) {
        socket->write(first.data() + sent, first.size() - sent);
        if (!second.isEmpty())
            socket->write(second.data(), second.size());
    } else if (sent < first.size() + second.size()) {
        // With parts of 24 and 100 bytes and 60 sent, 36 of the second are gone and 64 are queued.
        socket->write(second.data() + (sent - first.size()), second.size() - (sent - first.size()));
    }
    socket->flush();
}

} // namespace vexmira::adb
