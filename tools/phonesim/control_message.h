#pragma once
// Control messages as the mirroring server reads them from the control socket, and the
// device messages it writes back. See control_messages.md beside this file.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace vexmira::phonesim {

class DaemonStream;

struct ControlMessage {
    enum Type : uint8_t {
        InjectKeyCode = 0, InjectText = 1, InjectTouch = 2, InjectScroll = 3, BackOrScreenOn = 4,
        ExpandNotificationPanel = 5, ExpandSettingPanel = 6, CollapseNotificationPanel = 7,
        GetClipboard = 8, SetClipboard = 9, SetScreenPowerMode = 10, RotateDevice = 11,
    };

    uint8_t type = 0;
    int action = 0;          // key, touch and back-or-screen-on action
    uint32_t keyCode = 0;
    uint32_t repeat = 0;
    uint32_t metaState = 0;
    QString text;            // InjectText, SetClipboard
    int64_t pointerId = 0;
    uint32_t x = 0, y = 0;
    uint16_t screenWidth = 0, screenHeight = 0;
    double pressure = 0;     // 0..1
    uint32_t actionButton = 0, buttons = 0;
    double scrollX = 0, scrollY = 0; // -1..1
    uint64_t sequence = 0;
    bool paste = false;
    int mode = 0;            // SetScreenPowerMode; GetClipboard's copy key

    static QString typeName(uint8_t type);
    // The decoded fields, as the event log records them ("event": "control").
    QJsonObject toJson() const;

    // Reads one message. Returns std::nullopt at the end of the stream. Fails with
    // vexmira::Error for an unknown type ("Unknown control message type N") or a text
    // longer than the server accepts; the reader stops there.
    static QCoro::Task<std::optional<ControlMessage>> read(DaemonStream &stream);

    // Device messages.
    static QByteArray clipboardMessage(const QString &text);
    static QByteArray ackClipboardMessage(uint64_t sequence);
};

} // namespace vexmira::phonesim
