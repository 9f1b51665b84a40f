#include "server_options.h"

#include <functional>
#include <map>

namespace vexmira::phonesim {

namespace {

bool parseBool(const QString &value, bool &out)
{
    if (value == QStringLiteral("true"))
        out = true;
    else if (value == QStringLiteral("false"))
        out = false;
    else
        return false;
    return true;
}

bool parseInt(const QString &value, int &out, int min, int max)
{
    bool ok = false;
    const qlonglong v = value.toLongLong(&ok);
    if (!ok || v < min || v > max)
        return false;
    out = int(v);
    return true;
}

} // namespace

QString ServerOptions::socketName() const
{
    if (!scid)
        return QStringLiteral("scrcpy");
    return QStringLiteral("scrcpy_%1").arg(*scid, 8, 16, QChar(u'0'));
}

ServerOptions ServerOptions::parse(const QStringList &words, QString &error)
{
    ServerOptions o;
    using Setter = std::function<bool(const QString &)>;
    const std::map<QString, Setter> setters{
        {QStringLiteral("log_level"), [&](const QString &v) {
             static const QStringList levels{QStringLiteral("verbose"), QStringLiteral("debug"),
                                             QStringLiteral("info"), QStringLiteral("warn"),
                                             QStringLiteral("error")};
             o.logLevel = v;
             return levels.contains(v);
         }},
        {QStringLiteral("max_size"), [&](const QString &v) { return parseInt(v, o.maxSize, 0, 65535); }},
        {QStringLiteral("max_fps"), [&](const QString &v) { return parseInt(v, o.maxFps, 0, 1000); }},
        {QStringLiteral("lock_video_orientation"),
         [&](const QString &v) { return parseInt(v, o.lockVideoOrientation, -2, 3); }},
        {QStringLiteral("tunnel_forward"), [&](const QString &v) { return parseBool(v, o.tunnelForward); }},
        {QStringLiteral("display_id"), [&](const QString &v) { return parseInt(v, o.displayId, 0, 0); }},
        {QStringLiteral("send_device_meta"), [&](const QString &v) { return parseBool(v, o.sendDeviceMeta); }},
        {QStringLiteral("send_dummy_byte"), [&](const QString &v) { return parseBool(v, o.sendDummyByte); }},
        {QStringLiteral("send_frame_meta"), [&](const QString &v) { return parseBool(v, o.sendFrameMeta); }},
        {QStringLiteral("send_codec_meta"), [&](const QString &v) { return parseBool(v, o.sendCodecMeta); }},
        {QStringLiteral("power_on"), [&](const QString &v) { return parseBool(v, o.powerOn); }},
        {QStringLiteral("scid"), [&](const QString &v) {
             bool ok = false;
             const qulonglong id = v.toULongLong(&ok, 16);
             if (!ok || id > 0x7FFFFFFF)
                 return false;
             o.scid = uint32_t(id);
             return true;
         }},
        {QStringLiteral("video_codec"), [&](const QString &v) { o.videoCodec = v; return true; }},
        {QStringLiteral("video_bit_rate"), [&](const QString &v) { return parseInt(v, o.videoBitRate, 1, 1000000000); }},
        {QStringLiteral("video_codec_options"), [&](const QString &v) { o.videoCodecOptions = v; return true; }},
        {QStringLiteral("video_encoder"), [&](const QString &v) { o.videoEncoder = v; return true; }},
        {QStringLiteral("audio"), [&](const QString &v) { return parseBool(v, o.audio); }},
        {QStringLiteral("audio_codec"), [&](const QString &v) { o.audioCodec = v; return true; }},
        {QStringLiteral("audio_bit_rate"), [&](const QString &v) { return parseInt(v, o.audioBitRate, 1, 1000000000); }},
        {QStringLiteral("audio_source"), [&](const QString &v) {
             o.audioSource = v;
             return v == QStringLiteral("output") || v == QStringLiteral("mic");
         }},
        {QStringLiteral("video"), [&](const QString &v) { return parseBool(v, o.video); }},
        {QStringLiteral("control"), [&](const QString &v) { return parseBool(v, o.control); }},
        {QStringLiteral("clipboard_autosync"), [&](const QString &v) { return parseBool(v, o.clipboardAutosync); }},
    };
    error.clear();
    for (const QString &word : words) {
        const qsizetype eq = word.indexOf(u'=');
        if (eq <= 0) {
            error = QStringLiteral("Invalid server option: %1").arg(word);
            return o;
        }
        const QString key = word.left(eq), value = word.mid(eq + 1);
        const auto it = setters.find(key);
        if (it == setters.end()) {
            error = QStringLiteral("Unknown server option: %1").arg(key);
            return o;
        }
        if (!it->second(value)) {
            error = QStringLiteral("Invalid value for %1: %2").arg(key, value);
            return o;
        }
        if (key == QStringLiteral("video_codec") && value != QStringLiteral("h264")) {
            error = QStringLiteral("Unsupported video codec: %1").arg(value);
            return o;
        }
        if (key == QStringLiteral("audio_codec") && value != QStringLiteral("opus") && value != QStringLiteral("aac")) {
            error = QStringLiteral("Unsupported audio codec: %1").arg(value);
            return o;
        }
    }
    return o;
}

} // namespace vexmira::phonesim
