/*
 * Decodes the phone's byte stream with a state machine that can pause after any byte. feed()
 * passes the remaining input to step() until it is used up, and step() consumes what the current
 * state needs. Unfinished fields wait in _field between calls, so a message may span chunks and a
 * chunk may hold several messages. Each return to State::Type leaves _field empty, which the next
 * field relies on.
 */
#include "control/device_message_parser.h"

#include <QtEndian>

#include <algorithm>

namespace vexmira::control {

QList<DeviceMessage> DeviceMessageParser::feed(QByteArrayView bytes)
{
    QList<DeviceMessage> out;
    while (!bytes.isEmpty() && _state != State::Failed)
        bytes = bytes.sliced(step(bytes, out));
    return out;
}

// Moves up to `size - _field.size()` bytes into _field; returns how many it took.
qsizetype DeviceMessageParser::fillField(QByteArrayView bytes, qsizetype size)
{
    // With 3 bytes of an 8-byte sequence held and 10 arriving, this takes 5 and leaves the rest
    // for the next step.
    const qsizetype take = std::min(size - _field.size(), bytes.size());
    _field.append(bytes.first(take));
    return take;
}

void DeviceMessageParser::startClipboardContent(QList<DeviceMessage> &out)
{
    _textLength = qFromBigEndian<uint32_t>(_field.constData());
    _remaining = _textLength;
    _field.clear();
    // A text of exactly 1048576 bytes is still kept; one byte more is skipped.
    if (_textLength > MaxClipboardBytes) {
        _state = State::SkipContent;
        return;
    }
    // Finished here because the content state runs only when more bytes arrive, which would hold
    // back an empty text until then.
    if (_textLength == 0) {
        out.append(DeviceMessage{DeviceMessageType::Clipboard, QString(), 0});
        _state = State::Type;
        return;
    }
    // The length is only claimed: room grows with the bytes that really come, from a first
    // block that covers the usual short texts.
    _field.reserve(std::min(_textLength, InitialReserveBytes));
    _state = State::ClipboardContent;
}

// Consumes a prefix of `bytes` (at least one byte) and advances the state.
qsizetype DeviceMessageParser::step(QByteArrayView bytes, QList<DeviceMessage> &out)
{
    switch (_state) {
    case State::Type: {
        const auto type = static_cast<uint8_t>(bytes[0]);
        if (type == uint8_t(DeviceMessageType::Clipboard)) {
            _state = State::ClipboardLength;
        } else if (type == uint8_t(DeviceMessageType::AckClipboard)) {
            _state = State::AckSequence;
        } else {
            // An unknown type gives no length to skip by, so the start of the next message cannot
            // be found and this state is final.
            _state = State::Failed;
            _error = QStringLiteral("Unknown device message type %1").arg(type);
        }
        return 1;
    }
    case State::ClipboardLength: {
        const qsizetype took = fillField(bytes, 4);
        if (_field.size() == 4)
            startClipboardContent(out);
        return took;
    }
    case State::ClipboardContent: {
        const qsizetype took = fillField(bytes, _textLength);
        // Decoded only when complete, so a UTF-8 character split between two chunks comes out
        // whole.
        if (_field.size() == qsizetype(_textLength)) {
            out.append(DeviceMessage{DeviceMessageType::Clipboard, QString::fromUtf8(_field), 0});
            _field = QByteArray();
            _state = State::Type;
        }
        return took;
    }
    case State::SkipContent: {
        // Takes no more than the rest of the text, as the bytes after it begin the next message.
        const qsizetype took = std::min<qsizetype>(_remaining, bytes.size());
        _remaining -= uint32_t(took);
        if (_remaining == 0) {
            // Reported once the last byte has passed, which keeps it in stream order; the type
            // stays at its default, Clipboard.
            DeviceMessage m;
            m.dropped = true;
            m.droppedBytes = _textLength;
            out.append(m);
            _state = State::Type;
        }
        return took;
    }
    case State::AckSequence: {
        const qsizetype took = fillField(bytes, 8);
        if (_field.size() == 8) {
            out.append(DeviceMessage{DeviceMessageType::AckClipboard, QString(),
                                     qFromBigEndian<uint64_t>(_field.constData())});
            _field.clear();
            _state = State::Type;
        }
        return took;
    }
    case State::Failed:
        break;
    }
    return bytes.size();
}

} // namespace vexmira::control
