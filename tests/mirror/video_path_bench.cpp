// Decode-and-present throughput of VideoStreamDecoder on an Annex B clip, fed as the video
// socket would feed it. Prints "frames seconds fps median_ms p95_ms cpu_ms_per_frame rss_kb".
#include "mirror/annex_b.h"
#include "mirror/video_stream_decoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace vexmira::mirror;

namespace {
QList<VideoPacket> packetsOf(const QByteArray &bytes)
{
    const QByteArray startCode("\0\0\0\1", 4);
    QList<VideoPacket> out;
    VideoPacket configuration{VideoPacket::Type::Configuration};
    QByteArray pending;
    for (QByteArrayView unit : annexb::splitNalUnits(bytes)) {
        const int type = uchar(unit[0]) & 0x1f;
        const QByteArray nal = startCode + unit.toByteArray();
        if (type == 7 || type == 8) {
            configuration.data += nal;
        } else if (type == 1 || type == 5) {
            if (out.isEmpty())
                out.append(configuration);
            out.append({VideoPacket::Type::Data, 0, std::nullopt, pending + nal});
            pending.clear();
        } else {
            pending += nal;
        }
    }
    return out;
}

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QFile f(app.arguments().value(1));
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "usage: mirror_video_path_bench CLIP.h264\n");
        return 2;
    }
    const QList<VideoPacket> packets = packetsOf(f.readAll());
    VideoStreamDecoder decoder;
    QList<qint64> sent, latencies;
    QElapsedTimer clock;
    QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [&](const QImage &) {
        const qsizetype i = latencies.size();
        if (i < sent.size())
            latencies.append(clock.nsecsElapsed() - sent[i]);
        if (latencies.size() == sent.size())
            app.quit();
    });
    const double cpuStart = cpuMs();
    clock.start();
    for (const VideoPacket &p : packets) {
        if (!p.isConfiguration())
            sent.append(clock.nsecsElapsed());
        decoder.write(p);
    }
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuMs() - cpuStart;
    std::sort(latencies.begin(), latencies.end());
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const qsizetype n = latencies.size();
    std::printf("%lld %.3f %.1f %.1f %.1f %.2f %ld\n", (long long)n, seconds, n / seconds,
                latencies[n / 2] / 1e6, latencies[std::min(n - 1, n * 95 / 100)] / 1e6,
                cpu / n, u.ru_maxrss);
    return 0;
}
