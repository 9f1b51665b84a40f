#include "mirror/audio/jitter_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vexmira::mirror::audio;

namespace {

constexpr double Amplitude = 0.5;
constexpr double ToneHz = 440;
// The largest step between two samples of the tone: anything well above it is a click.
const double MaxToneStep = 2 * M_PI * ToneHz / JitterBuffer::SampleRate * Amplitude;

// A phone that sends 20 ms packets of a continuous sine, its clock off by `ppm`.
struct Phone {
    double ppm = 0;
    long long sent = 0; // frames

    std::vector<float> packet()
    {
        std::vector<float> out(960 * 2);
        for (int i = 0; i < 960; ++i, ++sent) {
            const auto v = float(Amplitude * std::sin(2 * M_PI * ToneHz * double(sent) / JitterBuffer::SampleRate));
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        return out;
    }
};

// What a run saw after its first 3 s (the start, which may run dry once while the buffer
// learns the link's rhythm, is left out), and the buffer's totals.
struct Playback {
    uint64_t steadyUnderruns = 0;
    double maxWaitMs = 0; // the longest a frame waited in the buffer, as it timed it
    double maxFillMs = 0;
    double minFillMs = 1e9;
    double maxStep = 0;
    JitterBuffer::Stats stats;
};

constexpr int64_t ReadUs = 10000;

// `seconds` of playing with 10 ms reads of the sound card from `startUs` on; packets arrive on
// the phone's clock, in bursts of `burst` packets (network jitter).
Playback play(JitterBuffer &buffer, Phone &phone, double seconds, int burst = 1, int64_t startUs = 0)
{
    Playback run;
    const int reads = int(seconds * 100);
    const double packetEvery = 2.0 / (1 + phone.ppm / 1e6); // in reads of 10 ms
    double nextPacket = 0;
    std::vector<float> out(480 * 2);
    float last = 0;
    bool started = false;
    uint64_t underrunsAtStart = 0;
    for (int r = 0; r < reads; ++r) {
        while (nextPacket <= r) {
            for (int b = 0; b < burst; ++b) {
                const std::vector<float> p = phone.packet();
                buffer.push(p.data(), p.size() / 2, startUs + r * ReadUs);
            }
            nextPacket += packetEvery * burst;
        }
        buffer.read(out.data(), 480, startUs + r * ReadUs);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            EXPECT_EQ(out[i], out[i + 1]);
            if (started && r > 300)
                run.maxStep = std::max(run.maxStep, double(std::abs(out[i] - last)));
            last = out[i];
            started = started || buffer.playing();
        }
        if (r == 300)
            underrunsAtStart = buffer.takeStats().underruns;
        if (r > 300 && r % 50 == 0)
            run.maxWaitMs = std::max(run.maxWaitMs, buffer.takeStats().maxWaitMs);
        if (r > 300) {
            run.maxFillMs = std::max(run.maxFillMs, buffer.bufferedMs());
            run.minFillMs = std::min(run.minFillMs, buffer.bufferedMs());
        }
    }
    run.stats = buffer.takeStats();
    run.maxWaitMs = std::max(run.maxWaitMs, run.stats.maxWaitMs);
    run.steadyUnderruns = run.stats.underruns - underrunsAtStart;
    return run;
}

} // namespace

TEST(JitterBuffer, SilenceUntilTheTargetIsIn)
{
    JitterBuffer buffer;
    Phone phone;
    std::vector<float> out(480 * 2, 1.0f);
    const std::vector<float> p = phone.packet(); // 20 ms < 15 + 15 ms
    buffer.push(p.data(), 960, 0);
    buffer.read(out.data(), 480, 0);
    EXPECT_FALSE(buffer.playing());
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(buffer.bufferedFrames(), 960u) << "nothing taken while filling";
    const std::vector<float> q = phone.packet();
    buffer.push(q.data(), 960, 20000);
    buffer.read(out.data(), 480, 20000);
    EXPECT_TRUE(buffer.playing());
    EXPECT_EQ(out[0], p[0]) << "playing starts with the first sample";
    EXPECT_DOUBLE_EQ(buffer.takeStats().maxWaitMs, 20) << "the first frame waited from 0 to 20 ms";
}

// The phone's clock off in either direction, with and without bursts (packets in pairs, 40 ms
// at once, over the 15 ms margin come near the 60 ms): the fill stays near the target, no
// frame waits more than 60 ms, nothing runs dry, nothing is skipped, and the waveform has no
// steps.
TEST(JitterBuffer, FollowsClockDifferencesWithoutClicks)
{
    struct Case {
        const char *name;
        double ppm;
        int burst;
        int rateSign; // the rate the buffer settles on: faster (+1), slower (-1) or either (0)
    };
    const Case cases[] = {
        {"same clock", 0, 1, 0},
        {"phone 1000 ppm fast", 1000, 1, +1},
        {"phone 1000 ppm slow", -1000, 1, -1},
        {"phone 300 ppm fast, packets in pairs", 300, 2, 0},
        {"phone 500 ppm slow, packets in pairs", -500, 2, -1},
        {"phone 2000 ppm slow", -2000, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        JitterBuffer buffer;
        Phone phone{c.ppm};
        const Playback run = play(buffer, phone, 60, c.burst);
        EXPECT_EQ(run.steadyUnderruns, 0u);
        EXPECT_EQ(run.stats.skips, 0u);
        EXPECT_LE(run.maxFillMs, 60);
        EXPECT_LE(run.maxWaitMs, 60);
        EXPECT_GT(run.maxWaitMs, 0);
        EXPECT_GE(run.minFillMs, 0);
        EXPECT_LT(run.maxStep, MaxToneStep * 1.05) << "a step in the waveform";
        if (c.rateSign > 0) {
            EXPECT_GT(run.stats.rate, 1.0);
        } else if (c.rateSign < 0) {
            EXPECT_LT(run.stats.rate, 1.0);
        }
        EXPECT_LE(std::abs(run.stats.rate - 1), JitterBuffer::MaxRateDeviation + 1e-12);
    }
}

TEST(JitterBuffer, SkipsAStallsBacklogWithACrossFade)
{
    JitterBuffer buffer;
    Phone phone;
    play(buffer, phone, 2);
    for (int i = 0; i < 15; ++i) { // 300 ms arrive at once after a stall
        const std::vector<float> p = phone.packet();
        buffer.push(p.data(), 960, 2'000'000);
    }
    const Playback run = play(buffer, phone, 5, 1, 2'000'000);
    EXPECT_EQ(run.stats.skips, 1u);
    EXPECT_LE(run.maxFillMs, 60);
    EXPECT_LE(run.maxWaitMs, 60);
    // The cross-fade between two places of a sine stays within its amplitude; the step is
    // at most a few times the tone's own.
    EXPECT_LT(run.maxStep, MaxToneStep * 3);
}

// The reader itself late (its thread waited for a CPU) while the packets came in time: what
// waited longer than 60 ms is skipped rather than played late, the rest plays on; when all of
// it waited too long, all of it goes and the buffer runs dry for that.
TEST(JitterBuffer, PlaysNothingThatWaitedLongerThanTheLimit)
{
    JitterBuffer buffer;
    Phone phone;
    play(buffer, phone, 2); // reads until 1.99 s
    buffer.takeStats();
    for (int64_t at : {2'200'000, 2'210'000, 2'220'000}) {
        const std::vector<float> p = phone.packet();
        buffer.push(p.data(), 960, at);
    }
    std::vector<float> out(480 * 2);
    buffer.read(out.data(), 480, 2'230'000, false);
    JitterBuffer::Stats s = buffer.takeStats();
    EXPECT_LE(s.maxWaitMs, 60);
    EXPECT_EQ(s.staleSkips, 1u);
    EXPECT_EQ(s.underruns, 0u);
    EXPECT_TRUE(buffer.playing());

    const std::vector<float> p = phone.packet();
    buffer.push(p.data(), 960, 2'240'000);
    buffer.read(out.data(), 480, 2'400'000, false);
    s = buffer.takeStats();
    EXPECT_EQ(s.staleSkips, 2u);
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.staleUnderruns, 1u);
    EXPECT_FALSE(buffer.playing());
}

// A phone that falls silent for 100 ms: the buffer runs dry once, fills up again, and keeps a
// wider margin for late packets until 20 s pass without another.
TEST(JitterBuffer, CountsUnderrunsAndWidensItsMarginForAWhile)
{
    JitterBuffer buffer;
    Phone phone;
    play(buffer, phone, 1);
    EXPECT_DOUBLE_EQ(buffer.marginMs(), 15);
    std::vector<float> out(480 * 2);
    for (int i = 0; i < 10; ++i)
        buffer.read(out.data(), 480, 1'000'000 + i * ReadUs);
    EXPECT_FALSE(buffer.playing());
    EXPECT_DOUBLE_EQ(buffer.marginMs(), 20);
    Playback run = play(buffer, phone, 2, 1, 1'100'000);
    EXPECT_EQ(run.stats.underruns, 1u);
    EXPECT_TRUE(buffer.playing());
    run = play(buffer, phone, 15, 1, 3'100'000);
    EXPECT_DOUBLE_EQ(run.stats.marginMs, 20) << "18 s after";
    EXPECT_LE(run.maxWaitMs, 60);
    run = play(buffer, phone, 5, 1, 18'100'000);
    EXPECT_DOUBLE_EQ(run.stats.marginMs, 15) << "23 s after";
    EXPECT_EQ(run.stats.underruns, 1u);
}
