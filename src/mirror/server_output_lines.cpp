#include "mirror/server_output_lines.h"

namespace vexmira::mirror {

ServerProblem recogniseServerProblem(QStringView line)
{
    const auto has = [line](const char *text) {
        return line.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    if (has("INJECT_EVENTS"))
        return ServerProblem::InjectionRefused;
    if (has("Failed to initialize audio/opus"))
        return ServerProblem::OpusUnavailable;
    // "On Android 11, audio capture must be started in the foreground, make sure that the
    // device is unlocked when starting scrcpy."
    if (has("device is unlocked") || (has("Android 11") && has("audio capture")))
        return ServerProblem::AudioNeedsUnlock;
    // "Encoding error: android.media.MediaCodec$CodecException: ...", "Video encoder 'X' for
    // codec h264 not found", "Could not create video encoder ...", "Failed to initialize video/...".
    if (has("Encoding error") || has("MediaCodec$CodecException") || has("Failed to initialize video/")
        || (has("encoder") && (has("not found") || has("Could not create")) && !has("audio")))
        return ServerProblem::VideoEncoderFailed;
    return ServerProblem::None;
}

ErrorKind errorKindOf(ServerProblem problem)
{
    switch (problem) {
    case ServerProblem::None: return ErrorKind::Generic;
    case ServerProblem::InjectionRefused: return ErrorKind::InjectionRefused;
    case ServerProblem::OpusUnavailable: return ErrorKind::OpusUnavailable;
    case ServerProblem::AudioNeedsUnlock: return ErrorKind::AudioNeedsUnlock;
    case ServerProblem::VideoEncoderFailed: return ErrorKind::VideoEncoderFailed;
    }
    return ErrorKind::Generic;
}

QString listedVideoEncoder(QStringView line)
{
    static const QLatin1String key("--video-encoder=");
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return {};
    QStringView rest = line.mid(at + key.size());
    const bool quoted = rest.startsWith(u'\'');
    if (quoted)
        rest = rest.mid(1);
    qsizetype end = 0;
    while (end < rest.size() && !rest.at(end).isSpace() && rest.at(end) != u'\'')
        ++end;
    return rest.first(end).toString();
}

QStringList ServerOutputLines::feed(QByteArrayView bytes)
{
    _partial += _decoder.decode(bytes);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype lf; (lf = _partial.indexOf(QLatin1Char('\n'), start)) >= 0; start = lf + 1)
        lines << _partial.mid(start, lf - start);
    _partial.remove(0, start);
    return lines;
}

QStringList ServerOutputLines::finish()
{
    _partial += _decoder.decode(QByteArrayView());
    if (_partial.isEmpty())
        return {};
    return {std::exchange(_partial, QString())};
}

} // namespace vexmira::mirror
