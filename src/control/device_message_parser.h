#pragma once
// Incremental parser of the device messages that arrive on the control socket. See
// control_messages.md for the layouts. Any thread, one instance per stream.

#include "control/control_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>

namespace vexmira::control {

struct DeviceMessage {
    DeviceMessageType type = DeviceMessageType::Clipboard;
    QString text;          // Clipboard: the phone's clipboard text, decoded from UTF-8
    uint64_t sequence = 0; // AckClipboard: the acknowledged request
    // Clipboard: the text was longer than MaxClipboardBytes; its bytes were skipped unread and
    // `text` is empty. `droppedBytes` tells how many.
    bool dropped = false;
    uint32_t droppedBytes = 0;
};

class DeviceMessageParser {
public:
    // Longest clipboard text kept. The length field comes from the phone, so nothing is
    // reserved for it beyond this; longer texts are skipped as they arrive.
    static constexpr uint32_t MaxClipboardBytes = 1u << 20;
    // Room taken for a text before its bytes arrive.
    static constexpr uint32_t InitialReserveBytes = 4096;

    // Consumes `bytes` (any split of the stream) and returns the messages completed by them,
    // in order. After an unknown type the parser has failed: it returns the messages before
    // it and ignores all later bytes.
    QList<DeviceMessage> feed(QByteArrayView bytes);

    bool failed() const { return _state == State::Failed; }
    // "Unknown device message type N" once failed, else empty.
    QString error() const { return _error; }
    // True while a message has begun but not ended (a stream end here is a short read).
    bool inMessage() const { return _state != State::Type && _state != State::Failed; }

private:
    enum class State { Type, ClipboardLength, ClipboardContent, SkipContent, AckSequence, Failed };

    qsizetype step(QByteArrayView bytes, QList<DeviceMessage> &out);
    qsizetype fillField(QByteArrayView bytes, qsizetype size);
    void startClipboardContent(QList<DeviceMessage> &out);

    State _state = State::Type;
    QByteArray _field;      // bytes of the fixed-size field being read, or of the text
    uint32_t _remaining = 0; // text bytes still to read or skip
    uint32_t _textLength = 0;
    QString _error;
};

} // namespace vexmira::control
