#pragma once
// Real H.264 streams for recording tests, made at test time by the ffmpeg CLI with libx264
// and cut into the packets a phone's server sends: a configuration packet (SPS and PPS)
// before each key frame, then one data packet per frame.

#include "mirror/video_packet.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vexmira::test {

struct H264Fixture {
    int width = 0;
    int height = 0;
    QList<mirror::VideoPacket> packets;

    // `frames` frames of a moving test pattern, a key frame every `gop` frames, no B-frames;
    // data packets at 30 fps starting at `firstPts` microseconds. Fails the current test
    // (returns an empty fixture) when ffmpeg fails.
    static H264Fixture make(const QString &dir, int width, int height, int frames, int gop,
                            quint64 firstPts = 0);

    // Annex B bytes of `packets[from..]` as a decoder sees them straight from the phone.
    QByteArray annexB(qsizetype from = 0) const;
};

// Runs a program; returns its standard output, or an empty array (with a test failure) when
// it cannot run or exits non-zero.
QByteArray runTool(const QString &program, const QStringList &args, const QByteArray &input = {});

// The md5 column of `ffmpeg -f framemd5` for a file, one entry per decoded frame (frames
// sharing a time are all kept).
QStringList frameHashes(const QString &file, const QStringList &inputOptions = {});

} // namespace vexmira::test
