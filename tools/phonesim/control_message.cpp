#include "control_message.h"

#include "daemon_stream.h"

#include "core/error.h"

#include <QtEndian>

namespace vexmira::phonesim {

namespace {

constexpr uint32_t MaxInjectText = 300;           // bytes, as the server limits injected text
constexpr uint32_t MaxClipboard = (1 << 18) - 14; // bytes of clipboard text in one message

// Bytes that follow the type byte, for the messages of fixed size.
int fixedBodySize(uint8_t type)
{
    switch (type) {
    case ControlMessage::InjectKeyCode: return 13;
    case ControlMessage::InjectTouch: return 31;
    case ControlMessage::InjectScroll: return 20;
    case ControlMessage::BackOrScreenOn: return 1;
    case ControlMessage::GetClipboard: return 1;
    case ControlMessage::SetScreenPowerMode: return 1;
    case ControlMessage::ExpandNotificationPanel:
    case ControlMessage::ExpandSettingPanel:
    case ControlMessage::CollapseNotificationPanel:
    case ControlMessage::RotateDevice: return 0;
    default: return -1;
    }
}

uint16_t u16(const QByteArray &b, int at) { return qFromBigEndian<uint16_t>(b.constData() + at); }
uint32_t u32(const QByteArray &b, int at) { return qFromBigEndian<uint32_t>(b.constData() + at); }
uint64_t u64(const QByteArray &b, int at) { return qFromBigEndian<uint64_t>(b.constData() + at); }

double unsignedFixed(uint16_t v) { return v == 0xFFFF ? 1.0 : v / 65536.0; }
double signedFixed(uint16_t v)
{
    const int16_t s = int16_t(v);
    return s == 0x7FFF ? 1.0 : s / 32768.0;
}

QCoro::Task<std::optional<QString>> readText(DaemonStream &stream, uint32_t limit)
{
    auto length = co_await stream.readExactly(4);
    if (!length)
        co_return std::nullopt;
    const uint32_t n = u32(*length, 0);
    if (n > limit)
        throw Error(QStringLiteral("Control message text too long: %1 bytes").arg(n));
    auto bytes = co_await stream.readExactly(n);
    if (!bytes)
        co_return std::nullopt;
    co_return QString::fromUtf8(*bytes);
}

void decodeFixed(ControlMessage &m, const QByteArray &b)
{
    switch (m.type) {
    case ControlMessage::InjectKeyCode:
        m.action = uint8_t(b[0]);
        m.keyCode = u32(b, 1);
        m.repeat = u32(b, 5);
        m.metaState = u32(b, 9);
        break;
    case ControlMessage::InjectTouch:
        m.action = uint8_t(b[0]);
        m.pointerId = int64_t(u64(b, 1));
        m.x = u32(b, 9);
        m.y = u32(b, 13);
        m.screenWidth = u16(b, 17);
        m.screenHeight = u16(b, 19);
        m.pressure = unsignedFixed(u16(b, 21));
        m.actionButton = u32(b, 23);
        m.buttons = u32(b, 27);
        break;
    case ControlMessage::InjectScroll:
        m.x = u32(b, 0);
        m.y = u32(b, 4);
        m.screenWidth = u16(b, 8);
        m.screenHeight = u16(b, 10);
        m.scrollX = signedFixed(u16(b, 12));
        m.scrollY = signedFixed(u16(b, 14));
        m.buttons = u32(b, 16);
        break;
    case ControlMessage::BackOrScreenOn: m.action = uint8_t(b[0]); break;
    case ControlMessage::GetClipboard:
    case ControlMessage::SetScreenPowerMode: m.mode = uint8_t(b[0]); break;
    default: break;
    }
}

} // namespace

QString ControlMessage::typeName(uint8_t type)
{
    static const char *names[] = {"InjectKeyCode", "InjectText", "InjectTouch", "InjectScroll",
                                  "BackOrScreenOn", "ExpandNotificationPanel",
                                  "ExpandSettingPanel", "CollapseNotificationPanel",
                                  "GetClipboard", "SetClipboard", "SetScreenPowerMode",
                                  "RotateDevice"};
    return type <= RotateDevice ? QString::fromLatin1(names[type]) : QString::number(type);
}

QCoro::Task<std::optional<ControlMessage>> ControlMessage::read(DaemonStream &stream)
{
    auto typeByte = co_await stream.readExactly(1);
    if (!typeByte)
        co_return std::nullopt;
    ControlMessage m;
    m.type = uint8_t(typeByte->at(0));
    if (m.type == InjectText) {
        auto text = co_await readText(stream, MaxInjectText);
        if (!text)
            co_return std::nullopt;
        m.text = *text;
        co_return m;
    }
    if (m.type == SetClipboard) {
        auto head = co_await stream.readExactly(9);
        if (!head)
            co_return std::nullopt;
        m.sequence = u64(*head, 0);
        m.paste = head->at(8) != 0;
        auto text = co_await readText(stream, MaxClipboard);
        if (!text)
            co_return std::nullopt;
        m.text = *text;
        co_return m;
    }
    const int size = fixedBodySize(m.type);
    if (size < 0)
        throw Error(QStringLiteral("Unknown control message type %1").arg(m.type));
    if (size > 0) {
        auto body = co_await stream.readExactly(size);
        if (!body)
            co_return std::nullopt;
        decodeFixed(m, *body);
    }
    co_return m;
}

QJsonObject ControlMessage::toJson() const
{
    QJsonObject o{{QStringLiteral("event"), QStringLiteral("control")},
                  {QStringLiteral("type"), typeName(type)}};
    switch (type) {
    case InjectKeyCode:
        o.insert(QStringLiteral("action"), action);
        o.insert(QStringLiteral("keyCode"), qint64(keyCode));
        o.insert(QStringLiteral("repeat"), qint64(repeat));
        o.insert(QStringLiteral("metaState"), qint64(metaState));
        break;
    case InjectText: o.insert(QStringLiteral("text"), text); break;
    case InjectTouch:
        o.insert(QStringLiteral("action"), action);
        o.insert(QStringLiteral("pointerId"), QString::number(pointerId));
        o.insert(QStringLiteral("pointerX"), qint64(x));
        o.insert(QStringLiteral("pointerY"), qint64(y));
        o.insert(QStringLiteral("screenWidth"), screenWidth);
        o.insert(QStringLiteral("screenHeight"), screenHeight);
        o.insert(QStringLiteral("pressure"), pressure);
        o.insert(QStringLiteral("actionButton"), qint64(actionButton));
        o.insert(QStringLiteral("buttons"), qint64(buttons));
        break;
    case InjectScroll:
        o.insert(QStringLiteral("pointerX"), qint64(x));
        o.insert(QStringLiteral("pointerY"), qint64(y));
        o.insert(QStringLiteral("screenWidth"), screenWidth);
        o.insert(QStringLiteral("screenHeight"), screenHeight);
        o.insert(QStringLiteral("scrollX"), scrollX);
        o.insert(QStringLiteral("scrollY"), scrollY);
        o.insert(QStringLiteral("buttons"), qint64(buttons));
        break;
    case BackOrScreenOn: o.insert(QStringLiteral("action"), action); break;
    case GetClipboard: o.insert(QStringLiteral("copyKey"), mode); break;
    case SetClipboard:
        o.insert(QStringLiteral("sequence"), QString::number(sequence));
        o.insert(QStringLiteral("paste"), paste);
        o.insert(QStringLiteral("text"), text);
        break;
    case SetScreenPowerMode: o.insert(QStringLiteral("mode"), mode); break;
    default: break;
    }
    return o;
}

QByteArray ControlMessage::clipboardMessage(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    if (utf8.size() > qsizetype(MaxClipboard))
        utf8.truncate(MaxClipboard);
    QByteArray out(5, Qt::Uninitialized);
    out[0] = 0;
    qToBigEndian<uint32_t>(uint32_t(utf8.size()), out.data() + 1);
    return out + utf8;
}

QByteArray ControlMessage::ackClipboardMessage(uint64_t sequence)
{
    QByteArray out(9, Qt::Uninitialized);
    out[0] = 1;
    qToBigEndian<uint64_t>(sequence, out.data() + 1);
    return out;
}

} // namespace vexmira::phonesim
