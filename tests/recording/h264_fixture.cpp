#include "h264_fixture.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace vexmira::test {

namespace {

struct Unit {
    int type;
    QByteArray bytes; // with its 4-byte start code
};

QList<Unit> units(const QByteArray &stream)
{
    QList<Unit> out;
    qsizetype pos = stream.indexOf(QByteArray("\0\0\1", 3));
    while (pos >= 0) {
        const qsizetype begin = pos + 3;
        qsizetype next = stream.indexOf(QByteArray("\0\0\1", 3), begin);
        qsizetype end = next < 0 ? stream.size() : next;
        while (end > begin && stream[end - 1] == 0)
            --end;
        out.append({stream[begin] & 0x1F, QByteArray("\0\0\0\1", 4) + stream.mid(begin, end - begin)});
        pos = next;
    }
    return out;
}

} // namespace

QByteArray runTool(const QString &program, const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(30000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

H264Fixture H264Fixture::make(const QString &dir, int width, int height, int frames, int gop,
                              quint64 firstPts)
{
    const QString file = QStringLiteral("%1/stream-%2x%3-%4-%5.h264").arg(dir).arg(width).arg(height).arg(frames).arg(gop);
    runTool(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i",
             QStringLiteral("testsrc2=size=%1x%2:rate=30").arg(width).arg(height), "-frames:v",
             QString::number(frames), "-c:v", "libx264", "-preset", "ultrafast", "-threads", "1",
             "-g", QString::number(gop), "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params",
             "aud=1:scenecut=0", "-f", "h264", file});
    QFile in(file);
    H264Fixture fixture;
    if (!in.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no stream from ffmpeg";
        return fixture;
    }
    fixture.width = width;
    fixture.height = height;
    QByteArray config, frame;
    bool key = false;
    quint64 pts = firstPts;
    auto flush = [&] {
        if (!config.isEmpty())
            fixture.packets.append({mirror::VideoPacket::Type::Configuration, 0, std::nullopt, config});
        if (!frame.isEmpty()) {
            fixture.packets.append({mirror::VideoPacket::Type::Data, pts,
                                    key ? std::optional<bool>(true) : std::nullopt, frame});
            pts += 33333;
        }
        config.clear();
        frame.clear();
        key = false;
    };
    for (const Unit &unit : units(in.readAll())) {
        if (unit.type == 9) { // access unit delimiter: a new frame begins
            flush();
            continue;
        }
        if (unit.type == 7 || unit.type == 8)
            config += unit.bytes;
        else
            frame += unit.bytes;
        key = key || unit.type == 5;
    }
    flush();
    return fixture;
}

QByteArray H264Fixture::annexB(qsizetype from) const
{
    QByteArray out;
    for (qsizetype i = from; i < packets.size(); ++i)
        out += packets[i].data;
    return out;
}

QStringList frameHashes(const QString &file, const QStringList &inputOptions)
{
    const QByteArray out = runTool(QStringLiteral("ffmpeg"),
                                   QStringList{"-v", "error"} + inputOptions
                                       + QStringList{"-i", file, "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    QStringList hashes;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        hashes.append(QString::fromLatin1(line.split(',').last().trimmed()));
    }
    return hashes;
}

} // namespace vexmira::test
