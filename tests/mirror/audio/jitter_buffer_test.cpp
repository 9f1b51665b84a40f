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
    double maxFillMs = 0;
    double minFillMs = 1e9;
    double maxStep = 0;
    JitterBuffer::Stats stats;
};

// `seconds` of playing with 10 ms reads of the sound card; packets arrive on the phone's
// clock, in bursts of `burst` packets (network jitter).
Playback play(JitterBuffer &buffer, Phone &phone, double seconds, int burst = 1)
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
                buffer.push(p.data(), p.size() / 2);
            }
            nextPacket += packetEvery * burst;
        }
        buffer.read(out.data(), 480);
        for (std::size_t i = 0; i < out.size(); i += 2) {
            EXPECT_EQ(out[i], out[i + 1]);
            if (started && r > 300)
                run.maxStep = std::max(run.maxStep, double(std::abs(out[i] - last)));
            last = out[i];
            started = started || buffer.playing();
        }
        if (r == 300)
            underrunsAtStart = buffer.takeStats().underruns;
        if (r > 300) {
            run.maxFillMs = std::max(run.maxFillMs, buffer.bufferedMs());
            run.minFillMs = std::min(run.minFillMs, buffer.bufferedMs());
        }
    }
    run.stats = buffer.takeStats();
    run.steadyUnderruns = run.stats.underruns - underrunsAtStart;
    return run;
}

} // namespace

TEST(JitterBuffer, SilenceUntilTheTargetIsIn)
{
    JitterBuffer buffer(30, 15, 80);
    Phone phone;
    std::vector<float> out(480 * 2, 1.0f);
    const std::vector<float> p = phone.packet(); // 20 ms < 30 ms
    buffer.push(p.data(), 960);
    buffer.read(out.data(), 480);
    EXPECT_FALSE(buffer.playing());
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(buffer.bufferedFrames(), 960u) << "nothing taken while filling";
    const std::vector<float> q = phone.packet();
    buffer.push(q.data(), 960);
    buffer.read(out.data(), 480);
    EXPECT_TRUE(buffer.playing());
    EXPECT_EQ(out[0], p[0]) << "playing starts with the first sample";
}

// The phone's clock off in either direction, with and without bursts: the fill stays near
// the target, nothing runs dry, nothing is skipped, and the waveform has no steps.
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
        JitterBuffer buffer(30, 15, 80);
        Phone phone{c.ppm};
        const Playback run = play(buffer, phone, 60, c.burst);
        EXPECT_EQ(run.steadyUnderruns, 0u);
        EXPECT_EQ(run.stats.skips, 0u);
        EXPECT_LE(run.maxFillMs, 80);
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
    JitterBuffer buffer(30, 15, 80);
    Phone phone;
    play(buffer, phone, 2);
    for (int i = 0; i < 15; ++i) { // 300 ms arrive at once after a stall
        const std::vector<float> p = phone.packet();
        buffer.push(p.data(), 960);
    }
    const Playback run = play(buffer, phone, 5);
    EXPECT_EQ(run.stats.skips, 1u);
    EXPECT_LE(run.maxFillMs, 80);
    // The cross-fade between two places of a sine stays within its amplitude; the step is
    // at most a few times the tone's own.
    EXPECT_LT(run.maxStep, MaxToneStep * 3);
}

TEST(JitterBuffer, CountsUnderrunsAndFillsUpAgain)
{
    JitterBuffer buffer(30, 15, 80);
    Phone phone;
    play(buffer, phone, 1);
    std::vector<float> out(480 * 2);
    for (int i = 0; i < 10; ++i) // the phone falls silent for 100 ms
        buffer.read(out.data(), 480);
    EXPECT_FALSE(buffer.playing());
    const Playback run = play(buffer, phone, 2);
    EXPECT_EQ(run.stats.underruns, 1u);
    EXPECT_TRUE(buffer.playing());
}
