#pragma once
// The decoded sound between the decoder and the sound card: absorbs the network's jitter and
// follows the difference between the phone's and the sound card's clocks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace vexmira::mirror::audio {

// Stereo float frames at 48 kHz. Filled by the decoder, read by the sound output, both on
// the audio thread (not thread-safe). Times are a steady clock's microseconds, given by the
// caller.
//
// Reading starts once the margin plus `StartExtraMs` of sound is in (and again after running
// dry). While playing, the low-water mark (the least fill left after a read over the last
// quarter second) is held near the margin by playing very slightly faster or slower (linear
// interpolation at a rate within ±MaxRateDeviation: 0.3 % is about 5 cents, below what ears
// notice, and continuous, so it never clicks). The latency thus follows the link: the margin
// plus whatever the packets' usual jitter needs, and no more.
//
// The margin is what a late packet may be later than usual before the sound runs dry. It
// starts at `marginMs`; each time the sound runs dry it grows by `MarginStepMs`, up to
// `maxMarginMs`, and after `MarginCalmUs` without running dry it comes back a step.
//
// No read leaves more than `limitMs` behind it (after a stall of the link, say, when the
// held-back packets arrive at once): the excess is skipped with a 5 ms cross-fade, all over
// the start fill after a stall (more than `StallMs` over), only the part over otherwise. And
// no frame is played after waiting here longer than `limitMs` (when the reader itself came
// late): such frames are skipped too, cross-faded where enough is left.
class JitterBuffer {
public:
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;
    static constexpr double MaxRateDeviation = 0.003;
    // Rate deviation per millisecond of low-water mark above or below the margin.
    static constexpr double RateGainPerMs = 0.0003;
    static constexpr int CrossFadeFrames = SampleRate / 200; // 5 ms
    static constexpr int StartExtraMs = 15;
    static constexpr int MarginStepMs = 5;
    // More than this over the limit is a stall's backlog, skipped down to the start fill.
    static constexpr int StallMs = 20;
    static constexpr int64_t MarginCalmUs = 20'000'000;

    struct Stats {
        double meanWaitMs = 0;   // mean time a frame waited here, of those read since the last takeStats()
        double maxWaitMs = 0;    // the longest of those waits
        double maxWaitOnTimeMs = 0; // the longest of those waits at reads that came on time
        double meanFillMs = 0;   // mean fill seen by the reads since the last takeStats()
        double marginMs = 0;     // the margin now
        uint64_t underruns = 0;  // times the output ran dry while playing (total)
        uint64_t staleUnderruns = 0; // of those, the times right after skipping what waited too long (total)
        uint64_t skips = 0;      // times the excess over the limit was skipped (total)
        uint64_t staleSkips = 0; // of those, the times for sound that had waited too long (total)
        double rate = 1;         // the playback rate of the last read
    };

    explicit JitterBuffer(int marginMs = 15, int maxMarginMs = 20, int limitMs = 60);

    // Appends `frames` interleaved stereo frames that arrived at `nowUs`.
    void push(const float *samples, std::size_t frames, int64_t nowUs);
    // Writes exactly `frames` interleaved stereo frames to `out`, taken at `nowUs`: sound, or
    // silence while filling up. `onTime` is false when the reader itself came late (its
    // thread waited for a CPU): the waits of such reads are kept apart in the stats.
    void read(float *out, std::size_t frames, int64_t nowUs, bool onTime = true);

    std::size_t bufferedFrames() const { return _data.size() / Channels - _head; }
    double bufferedMs() const { return bufferedFrames() * 1000.0 / SampleRate; }
    double marginMs() const { return double(_margin) * 1000.0 / SampleRate; }
    bool playing() const { return !_priming; }
    // The figures since the previous call (waits, fills) and in total (counts).
    Stats takeStats();

private:
    struct Arrival {
        uint64_t end; // the frame after the packet's last, counted from the first frame pushed
        int64_t timeUs;
    };

    const float *frame(std::size_t index) const { return _data.data() + (_head + index) * Channels; }
    std::size_t startFill() const;
    uint64_t headIndex() const { return _pushed - bufferedFrames(); }
    // Lets go of the arrival times of packets played out in full; returns headIndex().
    uint64_t forgetPlayedArrivals();
    // How long the next frame to read has waited here; -1 when there is none.
    int64_t headWaitUs(int64_t nowUs);
    void noteWait(int64_t nowUs, bool onTime);
    void skipExcess(std::size_t excess);
    // True when something was skipped.
    bool dropStale(int64_t nowUs);
    void followLowWater(std::size_t framesRead);
    void adaptMargin(bool ranDry, int64_t nowUs);
    void compact();

    std::size_t _minMargin;
    std::size_t _maxMargin;
    std::size_t _margin;
    std::size_t _limit;
    std::vector<float> _data;
    std::size_t _head = 0;  // first unread frame
    uint64_t _pushed = 0;   // frames pushed in total
    std::deque<Arrival> _arrivals; // of the packets with frames still here
    double _frac = 0;      // position between frame _head and the next, 0..1
    double _lowMark = 0;   // smoothed low-water mark, frames
    double _windowMin = -1; // least fill after a read in the current window; < 0: none yet
    std::size_t _windowRead = 0; // frames read in the current window
    bool _priming = true;
    int64_t _calmSinceUs = -1; // when the margin last changed or the sound last ran dry
    double _rate = 1;
    double _fillSum = 0;
    uint64_t _fillCount = 0;
    double _waitSumUs = 0;
    double _waitMaxUs = 0;
    double _waitMaxOnTimeUs = 0;
    uint64_t _waitCount = 0;
    uint64_t _underruns = 0;
    uint64_t _staleUnderruns = 0;
    uint64_t _skips = 0;
    uint64_t _staleSkips = 0;
};

} // namespace vexmira::mirror::audio
