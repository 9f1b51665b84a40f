// The stats overlay's accounting: rates over the interval, decode time as the decoder thread
// measured it, latency from the phone's timestamp (its clock offset taken from the fastest
// arrival), frames replaced before a window frame showed them, and waits for the decoder.
#include "mirror/video_stats.h"

#include <gtest/gtest.h>

using vexmira::mirror::VideoStats;

TEST(VideoStats, FiguresOfOneSecond)
{
    VideoStats stats;
    const qint64 phoneToHost = 5'000'000; // the phone's clock runs 5 s behind ours
    stats.packetReceived(phoneToHost, 0, 40, true); // configuration: bytes only
    // Ten frames 100 ms apart, each 1000 bytes; transit 2 ms, except the third (12 ms).
    for (int i = 0; i < 10; ++i) {
        const qint64 pts = i * 100'000;
        const qint64 arrival = pts + phoneToHost + (i == 2 ? 12'000 : 2'000);
        stats.packetReceived(arrival, quint64(pts), 1000, false);
        stats.unitSubmitted(arrival + 100);
        stats.frameDecoded();
        stats.unitDecoded(i % 2 ? 3'000 : 5'000); // decoding took 3 or 5 ms
        if (i != 5) // the sixth frame is replaced before the window shows it
            stats.windowFrameShown(arrival + 10'000 + (i == 6 ? 100'000 : 0));
    }
    stats.waitedForDecoder();
    const VideoStats::Figures f = stats.take(1'000'000 + phoneToHost);

    EXPECT_NEAR(f.seconds, 1.0, 1e-9);
    EXPECT_NEAR(f.receivedFps, 10, 1e-9);
    EXPECT_NEAR(f.shownFps, 9, 1e-9);
    EXPECT_NEAR(f.decodeMs, 4, 1e-9);
    // Each shown 10 ms after its timestamp plus the fastest transit; the slow third 10 ms
    // later, the seventh 100 ms later: (7 x 10 + 20 + 110) / 9.
    EXPECT_NEAR(f.latencyMs, 200.0 / 9, 1e-6);
    EXPECT_NEAR(f.bitRateMbps, (40 + 10 * 1000) * 8 / 1e6, 1e-9);
    EXPECT_EQ(f.dropped, 1u);
    EXPECT_EQ(f.waited, 1u);

    // The next interval starts empty; nothing happening gives the same figures every time.
    const VideoStats::Figures quiet = stats.take(2'000'000 + phoneToHost);
    EXPECT_EQ(quiet.receivedFps, 0);
    EXPECT_EQ(quiet.dropped, 0u);
    EXPECT_EQ(stats.take(3'000'000 + phoneToHost), quiet);
}
