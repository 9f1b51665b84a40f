#include "mirror/h264_clip.h"

#include "mirror/annex_b.h"

#include <QFile>
#include <QProcess>

namespace vexmira::test {

namespace {
QByteArray runTool(const QString &program, const QStringList &args, QString *error)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    return p.readAllStandardOutput();
}

const QByteArray StartCode("\0\0\0\1", 4);
} // namespace

H264Clip H264Clip::make(const QString &source, int frames, const QStringList &encoderArgs)
{
    H264Clip clip;
    clip._dir = std::make_shared<QTemporaryDir>();
    clip.path = clip._dir->filePath(QStringLiteral("clip.h264"));
    QStringList args{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source,
                     "-frames:v", QString::number(frames), "-c:v", "libx264", "-threads", "1",
                     "-bf", "0", "-pix_fmt", "yuv420p"};
    args << encoderArgs << "-f" << "h264" << "-y" << clip.path;
    runTool(QStringLiteral("ffmpeg"), args, &clip.error);
    QFile f(clip.path);
    if (clip.error.isEmpty() && f.open(QIODevice::ReadOnly))
        clip.bytes = f.readAll();
    return clip;
}

H264Clip H264Clip::fromPictures(const QList<QImage> &pictures, const QStringList &encoderArgs)
{
    H264Clip clip;
    clip._dir = std::make_shared<QTemporaryDir>();
    if (pictures.isEmpty()) {
        clip.error = QStringLiteral("no pictures");
        return clip;
    }
    const QSize size = pictures.first().size();
    const QString raw = clip._dir->filePath(QStringLiteral("pictures.rgba"));
    QFile out(raw);
    if (!out.open(QIODevice::WriteOnly)) {
        clip.error = QStringLiteral("cannot write ") + raw;
        return clip;
    }
    for (const QImage &picture : pictures) {
        const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < rgba.height(); ++y)
            out.write(reinterpret_cast<const char *>(rgba.constScanLine(y)), qint64(rgba.width()) * 4);
    }
    out.close();
    clip.path = clip._dir->filePath(QStringLiteral("clip.h264"));
    QStringList args{"-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "rgba",
                     "-s", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                     "-r", "30", "-i", raw, "-c:v", "libx264", "-threads", "1", "-bf", "0",
                     "-pix_fmt", "yuv420p"};
    args << encoderArgs << "-f" << "h264" << "-y" << clip.path;
    runTool(QStringLiteral("ffmpeg"), args, &clip.error);
    QFile f(clip.path);
    if (clip.error.isEmpty() && f.open(QIODevice::ReadOnly))
        clip.bytes = f.readAll();
    return clip;
}

QMap<QString, QString> H264Clip::probe() const
{
    QString error;
    const QByteArray out = runTool(QStringLiteral("ffprobe"),
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,profile,level",
         "-of", "default=noprint_wrappers=1", path}, &error);
    QMap<QString, QString> values;
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

// Parameter sets form the configuration; SEI and delimiters go with the next picture; each
// slice of a new picture ends the previous data packet. x264 here writes one slice per
// picture, so each coded slice is a picture.
QList<mirror::VideoPacket> H264Clip::packets() const
{
    QList<mirror::VideoPacket> result;
    mirror::VideoPacket configuration{mirror::VideoPacket::Type::Configuration};
    QByteArray pending;
    quint64 pts = 0;
    for (QByteArrayView unit : mirror::annexb::splitNalUnits(bytes)) {
        const int type = uchar(unit[0]) & 0x1f;
        const QByteArray nal = StartCode + unit.toByteArray();
        if (type == 7 || type == 8) {
            configuration.data += nal;
        } else if (type == 1 || type == 5) {
            mirror::VideoPacket data{mirror::VideoPacket::Type::Data, pts, std::nullopt,
                                     pending + nal};
            if (type == 5)
                data.keyframe = true;
            pts += 33333;
            pending.clear();
            if (result.isEmpty())
                result.append(configuration);
            result.append(data);
        } else {
            pending += nal;
        }
    }
    return result;
}

} // namespace vexmira::test
