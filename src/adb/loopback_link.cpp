#include "adb/loopback_link.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QTimer>

namespace vexmira::adb {

// One direction of the pair. Shared by both ends so that either may go away first.
struct LoopbackLink::Pipe {
    std::deque<AdbPacket> packets;
    bool writerGone = false; // the writing end closed: the reader ends after the queue
    bool readerGone = false; // the reading end closed: writes fail
    bool wakePosted = false;
    async::WaitQueue readable;

    // The reader is woken from the event loop, never from inside the writer's call: two
    // ends that answer each other would otherwise recurse without bound.
    static void wakeLater(const std::shared_ptr<Pipe> &pipe)
    {
        if (pipe->wakePosted)
            return;
        pipe->wakePosted = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [pipe] {
            pipe->wakePosted = false;
            pipe->readable.wakeAll();
        });
    }
};

std::pair<std::shared_ptr<LoopbackLink>, std::shared_ptr<LoopbackLink>>
LoopbackLink::createPair(const QString &serialA, const QString &serialB)
{
    auto ab = std::make_shared<Pipe>();
    auto ba = std::make_shared<Pipe>();
    std::shared_ptr<LoopbackLink> a(new LoopbackLink(serialA, ba, ab));
    std::shared_ptr<LoopbackLink> b(new LoopbackLink(serialB, ab, ba));
    return {a, b};
}

LoopbackLink::LoopbackLink(QString serial, std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out)
    : _serial(std::move(serial)), _in(std::move(in)), _out(std::move(out))
{
}

LoopbackLink::~LoopbackLink()
{
    _in->readerGone = true;
    _out->writerGone = true;
    Pipe::wakeLater(_out);
    // A read still waiting here ends; it touches only the pipe it holds.
    _in->readable.wakeAll();
}

QCoro::Task<std::optional<AdbPacket>> LoopbackLink::readPacket()
{
    auto in = _in;
    for (;;) {
        if (in->readerGone)
            co_return std::nullopt;
        if (!in->packets.empty()) {
            AdbPacket p = std::move(in->packets.front());
            in->packets.pop_front();
            checkPayloadLength(p);
            co_return p;
        }
        if (in->writerGone)
            co_return std::nullopt;
        co_await in->readable.wait();
    }
}

QCoro::Task<void> LoopbackLink::writePacket(AdbPacket packet)
{
    if (_closed)
        co_return;
    if (_out->readerGone)
        throw Error(QStringLiteral("Connection closed"), ErrorKind::NetworkError);
    packet.payloadLength = static_cast<uint32_t>(packet.payload.size());
    _out->packets.push_back(std::move(packet));
    ++_packetsWritten;
    Pipe::wakeLater(_out);
    co_return;
}

void LoopbackLink::close()
{
    dispose();
}

void LoopbackLink::dispose()
{
    if (_closed)
        return;
    _closed = true;
    _in->readerGone = true;
    _out->writerGone = true;
    Pipe::wakeLater(_out);
    Pipe::wakeLater(_in);
    Q_EMIT ended();
}

bool LoopbackLink::isClosed() const
{
    return _closed;
}

} // namespace vexmira::adb
