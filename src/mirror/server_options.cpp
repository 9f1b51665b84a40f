#include "mirror/server_options.h"

#include <QRandomGenerator>

#include <utility>
#include <vector>

namespace vexmira::mirror {

namespace {
QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString text(int v) { return QString::number(v); }
QString text(const QString &v) { return v; }
} // namespace

ServerOptions ServerOptions::forSession(uint32_t scid, const SessionSettings &settings)
{
    ServerOptions o;
    o.videoCodec = settings.videoCodec;
    o.videoBitRate = settings.videoBitRate;
    o.maxSize = settings.maxSize;
    o.maxFps = settings.maxFps;
    o.lockVideoOrientation = settings.lockVideoOrientation;
    o.displayId = settings.displayId;
    o.powerOn = settings.powerOn;
    o.videoEncoder = settings.videoEncoder;
    o.sendDeviceMeta = false;
    o.sendDummyByte = false;
    o.audio = false;
    if (settings.audio)
        o.forwardAudio();
    if (settings.audio && settings.aac)
        o.audioCodec = QStringLiteral("aac");
    o.scid = scid & 0x7fffffffu;
    return o;
}

void ServerOptions::forwardAudio()
{
    audio = true;
    audioCodec = QStringLiteral("opus");
    audioSource = QStringLiteral("output");
}

uint32_t ServerOptions::randomScid()
{
    return QRandomGenerator::global()->bounded(quint32(0x80000000u));
}

QString ServerOptions::snakeCase(const QString &key)
{
    QString out;
    for (QChar c : key) {
        if (c.isUpper())
            out += QLatin1Char('_') + c.toLower();
        else
            out += c;
    }
    return out;
}

QStringList ServerOptions::toWords() const
{
    const ServerOptions d;
    // key, value text, default text: the table order of the server's options.
    const std::vector<std::tuple<const char *, QString, QString>> table{
        {"logLevel", text(logLevel), text(d.logLevel)},
        {"maxSize", text(maxSize), text(d.maxSize)},
        {"maxFps", text(maxFps), text(d.maxFps)},
        {"lockVideoOrientation", text(lockVideoOrientation), text(d.lockVideoOrientation)},
        {"tunnelForward", text(tunnelForward), text(d.tunnelForward)},
        {"displayId", text(displayId), text(d.displayId)},
        {"sendDeviceMeta", text(sendDeviceMeta), text(d.sendDeviceMeta)},
        {"sendDummyByte", text(sendDummyByte), text(d.sendDummyByte)},
        {"powerOn", text(powerOn), text(d.powerOn)},
        {"scid", scid ? QString::number(*scid, 16) : QString(), QString()},
        {"videoCodec", text(videoCodec), text(d.videoCodec)},
        {"videoBitRate", text(videoBitRate), text(d.videoBitRate)},
        {"videoCodecOptions", text(videoCodecOptions), text(d.videoCodecOptions)},
        {"videoEncoder", text(videoEncoder), text(d.videoEncoder)},
        {"audio", text(audio), text(d.audio)},
        {"audioCodec", text(audioCodec), text(d.audioCodec)},
        {"audioBitRate", text(audioBitRate), text(d.audioBitRate)},
        {"audioSource", text(audioSource), text(d.audioSource)},
    };
    QStringList words;
    for (const auto &[key, value, fallback] : table) {
        if (value.isEmpty() || value == fallback)
            continue;
        words << snakeCase(QLatin1String(key)) + QLatin1Char('=') + value;
    }
    return words;
}

QString ServerOptions::socketName() const
{
    QString name = QStringLiteral("localabstract:scrcpy");
    if (scid)
        name += QStringLiteral("_%1").arg(*scid, 8, 16, QLatin1Char('0'));
    return name;
}

} // namespace vexmira::mirror
