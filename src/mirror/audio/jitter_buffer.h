#pragma once
// The decoded sound between the decoder and the sound card: absorbs the network's jitter and
// follows the difference between the phone's and the sound card's clocks.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexmira::mirror::audio {

// Stereo float frames at 48 kHz. Filled by the decoder, read by the sound output, both on
// the audio thread (not thread-safe).
//
// Reading starts once `startMs` of sound is in (and again after running dry). While playing,
// the low-water mark (the least fill left after a read over the last quarter second) is held
// near `marginMs` by playing very slightly faster or slower (linear interpolation at a rate
// within ±MaxRateDeviation: 0.3 % is about 5 cents, below what ears notice, and continuous,
// so it never clicks). The latency thus follows the link: the margin plus whatever the
// packets' jitter needs, and no more. Should the fill still exceed `limitMs` (after a stall of
// the link, say), the excess is skipped with a 5 ms cross-fade.
class JitterBuffer {
public:
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;
    static constexpr double MaxRateDeviation = 0.003;
    // Rate deviation per millisecond of low-water mark above or below the margin.
    static constexpr double RateGainPerMs = 0.0003;
    static constexpr int CrossFadeFrames = SampleRate / 200; // 5 ms

    struct Stats {
        double meanFillMs = 0;   // mean fill seen by the reads since the last takeStats()
        double maxFillMs = 0;
        uint64_t underruns = 0;  // times the output ran dry while playing (total)
        uint64_t skips = 0;      // times the excess over the limit was skipped (total)
        double rate = 1;         // the playback rate of the last read
    };

    explicit JitterBuffer(int startMs = 30, int marginMs = 15, int limitMs = 80);

    // Appends `frames` interleaved stereo frames.
    void push(const float *samples, std::size_t frames);
    // Writes exactly `frames` interleaved stereo frames to `out`: sound, or silence while
    // filling up.
    void read(float *out, std::size_t frames);

    std::size_t bufferedFrames() const { return _data.size() / Channels - _head; }
    double bufferedMs() const { return bufferedFrames() * 1000.0 / SampleRate; }
    bool playing() const { return !_priming; }
    // The figures since the previous call (fills) and in total (counts).
    Stats takeStats();

private:
    const float *frame(std::size_t index) const { return _data.data() + (_head + index) * Channels; }
    void skipExcess();
    void followLowWater(std::size_t framesRead);
    void compact();

    std::size_t _start;
    std::size_t _margin;
    std::size_t _limit;
    std::vector<float> _data;
    std::size_t _head = 0; // first unread frame
    double _frac = 0;      // position between frame _head and the next, 0..1
    double _lowMark = 0;   // smoothed low-water mark, frames
    double _windowMin = -1; // least fill after a read in the current window; < 0: none yet
    std::size_t _windowRead = 0; // frames read in the current window
    bool _priming = true;
    double _rate = 1;
    double _fillSum = 0;
    double _fillMax = 0;
    uint64_t _fillCount = 0;
    uint64_t _underruns = 0;
    uint64_t _skips = 0;
};

} // namespace vexmira::mirror::audio
