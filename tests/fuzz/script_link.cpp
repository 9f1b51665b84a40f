/*
 * Plays the phone's side of a connection for a host under test. The host's writePacket calls queue
 * OKAY answers and set the stream id that scripted data is addressed to; its readPacket calls take
 * those answers first, then the scripted steps, then raw bytes. Nothing is delivered before the
 * host's first packet, and once all three sources are empty the next read ends the connection, so
 * input has to be appended before the host starts reading.
 */
#include "script_link.h"

#include "core/error.h"
#include "fuzz_driver.h"

#include <QCoreApplication>
#include <QTimer>

namespace vexmira::fuzz {

using adb::AdbCommand;
using adb::AdbPacket;

// _released is computed from _options, not from the parameter, which has been moved from by then.
// This relies on _options being declared before _released.
ScriptLink::ScriptLink(Options options)
    : _options(std::move(options)), _released(_options.releaseAfter.isEmpty())
{
}

ScriptLink::~ScriptLink()
{
    _ended = true;
    _readable.wakeAll();
}

QByteArray ScriptLink::ackPayload(uint32_t count) const
{
    return _options.delayedAckWindow ? le32(count) : QByteArray();
}

void ScriptLink::wakeLater()
{
    // From the event loop, never inside the host's own call, as a real transport would.
    if (_wakePosted)
        return;
    _wakePosted = true;
    // With this as the context object, the timer does not fire once the link is destroyed. One
    // pending wake serves all writes made before it runs.
    QTimer::singleShot(0, this, [this] {
        _wakePosted = false;
        _readable.wakeAll();
    });
}

QCoro::Task<std::optional<AdbPacket>> ScriptLink::readPacket()
{
    // Answers pass even while the script is held back, so the host can get its OPEN acknowledged
    // and go on to send the bytes that release the script.
    while (!_ended && (!_hostSpoke || (!_released && _answers.empty())))
        co_await _readable.wait();
    if (_ended)
        co_return std::nullopt;
    if (!_answers.empty()) {
        AdbPacket p = std::move(_answers.front());
        _answers.pop_front();
        co_return p;
    }
    if (!_script.empty()) {
        Step step = std::move(_script.front());
        _script.pop_front();
        // Read at delivery, not when the step was appended: after an OPEN with local id 2, the
        // data comes from remote id 1002.
        const uint32_t local = _lastLocalId;
        const uint32_t remote = 1000 + local;
        if (auto *p = std::get_if<AdbPacket>(&step)) {
            checkPayloadLength(*p);
            co_return std::move(*p);
        }
        if (auto *d = std::get_if<StreamData>(&step)) {
            AdbPacket p = AdbPacket::make(AdbCommand::Write, remote, local, d->bytes, false);
            checkPayloadLength(p);
            co_return p;
        }
        co_return AdbPacket::make(AdbCommand::Close, remote, local, QByteArray(), false);
    }
    if (_rawOffset < _raw.size()) {
        // Leftover bytes too few for a header count as a connection cut mid-packet and throw;
        // exactly none left is a normal end.
        if (_raw.size() - _rawOffset < AdbPacket::HeaderSize)
            throw Error(QStringLiteral("Connection closed"), ErrorKind::NetworkError);
        auto header = AdbPacket::decodeHeader(_raw.mid(_rawOffset, AdbPacket::HeaderSize));
        _rawOffset += AdbPacket::HeaderSize;
        if (!header)
            throw Error(QStringLiteral("Invalid packet header"), ErrorKind::NetworkError);
        // The claimed length meets the limit before any payload is copied.
        checkPayloadLength(*header);
        if (_raw.size() - _rawOffset < qsizetype(header->payloadLength))
            throw Error(QStringLiteral("Connection closed"), ErrorKind::NetworkError);
        header->payload = _raw.mid(_rawOffset, header->payloadLength);
        _rawOffset += header->payloadLength;
        co_return header;
    }
    co_return std::nullopt; // the phone has nothing more to say: the connection ends
}

QCoro::Task<void> ScriptLink::writePacket(AdbPacket packet)
{
    // Must come before the _ended test: close() sets both flags, and writes after it are dropped
    // silently, while after dispose() alone they throw.
    if (_closed)
        co_return;
    if (_ended)
        throw Error(QStringLiteral("Connection closed"), ErrorKind::NetworkError);
    FUZZ_CHECK(packet.payload.size() <= qsizetype(_options.hostMaxPayload),
               QStringLiteral("the host sent %1 payload bytes").arg(packet.payload.size()));
    FUZZ_CHECK(packet.magic == (packet.command ^ 0xFFFFFFFFu), QStringLiteral("bad magic"));
    ++_written;
    if (packet.is(AdbCommand::Open)) {
        _lastLocalId = packet.arg0;
        if (_options.answerOpens) {
            const uint32_t window = _options.delayedAckWindow;
            _answers.push_back(AdbPacket::make(AdbCommand::Okay, 1000 + packet.arg0, packet.arg0,
                                               ackPayload(window), false));
        }
    } else if (packet.is(AdbCommand::Write)) {
        // The ids are swapped, because the host's arg0 is its own id and the phone's answer names
        // the sender first.
        _answers.push_back(AdbPacket::make(AdbCommand::Okay, packet.arg1, packet.arg0,
                                           ackPayload(uint32_t(packet.payload.size())), false));
        // The bytes must lie within a single WRTE; a marker split across two packets is not found.
        if (!_released && packet.payload.contains(_options.releaseAfter))
            _released = true;
    }
    _hostSpoke = true;
    wakeLater();
    co_return;
}

void ScriptLink::close()
{
    _closed = true;
    dispose();
}

void ScriptLink::dispose()
{
    if (_ended)
        return;
    // Set before waking and signalling, so a nested call returns at once and ended() is not
    // emitted twice.
    _ended = true;
    _readable.wakeAll();
    Q_EMIT ended();
}

} // namespace vexmira::fuzz
