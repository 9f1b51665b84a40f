#pragma once
// Tiny H.264 clips made by the ffmpeg command-line tool at test time, and their split into
// the packets a phone's server would send.

#include "mirror/video_packet.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vexmira::test {

// A raw Annex B clip encoded with libx264 from a synthetic source.
class H264Clip {
public:
    // `source`: the lavfi source, e.g. "testsrc=size=320x240:rate=30"; `encoderArgs`: extra
    // ffmpeg options for the encoder. Returns an empty clip (and a reason) when ffmpeg fails.
    static H264Clip make(const QString &source, int frames, const QStringList &encoderArgs);
    // The same from pictures of one size, one frame each, at 30 fps.
    static H264Clip fromPictures(const QList<QImage> &pictures, const QStringList &encoderArgs);

    bool isValid() const { return !bytes.isEmpty(); }
    // ffprobe's view of the clip's video stream: key -> value (width, height, profile, ...).
    QMap<QString, QString> probe() const;
    // The configuration packet (all SPS and PPS in order) and one data packet per picture.
    QList<mirror::VideoPacket> packets() const;

    QString path;
    QByteArray bytes;
    QString error;

private:
    std::shared_ptr<QTemporaryDir> _dir;
};

} // namespace vexmira::test
