#include "mirror/audio/jitter_buffer.h"

#include <algorithm>
#include <cstring>

namespace vexmira::mirror::audio {

namespace {
constexpr std::size_t WindowFrames = JitterBuffer::SampleRate / 4;
} // namespace

JitterBuffer::JitterBuffer(int startMs, int marginMs, int limitMs)
    : _start(std::size_t(startMs) * SampleRate / 1000), _margin(std::size_t(marginMs) * SampleRate / 1000),
      _limit(std::size_t(limitMs) * SampleRate / 1000)
{
}

void JitterBuffer::push(const float *samples, std::size_t frames)
{
    _data.insert(_data.end(), samples, samples + frames * Channels);
}

void JitterBuffer::read(float *out, std::size_t frames)
{
    const std::size_t fill = bufferedFrames();
    _fillSum += fill;
    _fillMax = std::max<double>(_fillMax, fill);
    ++_fillCount;
    if (_priming && fill >= _start) {
        _priming = false;
        _lowMark = double(_margin);
        _windowMin = -1;
        _windowRead = 0;
    }
    if (_priming) {
        std::memset(out, 0, frames * Channels * sizeof(float));
        return;
    }
    if (fill > _limit)
        skipExcess();

    // Proportional: each millisecond of low-water mark off the margin plays 0.03 % faster
    // or slower, which holds a clock difference of 1000 ppm (phones are within a few
    // hundred) about 3 ms from the margin; the mark settles within a few seconds.
    const double errorMs = (_lowMark - double(_margin)) * 1000.0 / SampleRate;
    _rate = 1 + std::clamp(errorMs * RateGainPerMs, -MaxRateDeviation, MaxRateDeviation);

    std::size_t written = 0;
    for (; written < frames; ++written) {
        const std::size_t left = bufferedFrames();
        if (left == 0)
            break;
        // The last frame in the buffer is interpolated towards itself: the next packet's
        // first frame is not there yet.
        const float *a = frame(0);
        const float *b = left > 1 ? frame(1) : a;
        const float f = float(_frac);
        out[2 * written] = a[0] + (b[0] - a[0]) * f;
        out[2 * written + 1] = a[1] + (b[1] - a[1]) * f;
        _frac += _rate;
        const auto whole = std::size_t(_frac);
        _head += whole;
        _frac -= double(whole);
    }
    if (written < frames) {
        // Ran dry: the rest is silence, and playing waits for the start fill again.
        std::memset(out + 2 * written, 0, (frames - written) * Channels * sizeof(float));
        ++_underruns;
        _priming = true;
    }
    followLowWater(frames);
    compact();
}

void JitterBuffer::followLowWater(std::size_t framesRead)
{
    const double left = double(bufferedFrames());
    _windowMin = _windowMin < 0 ? left : std::min(_windowMin, left);
    _windowRead += framesRead;
    if (_windowRead < WindowFrames)
        return;
    // Half of each window's news: the mark follows within a second, one late packet
    // does not swing it.
    _lowMark += (_windowMin - _lowMark) * 0.5;
    _windowMin = -1;
    _windowRead = 0;
}

void JitterBuffer::skipExcess()
{
    // Cross-fades from the current place to the place `excess` frames later, then goes on
    // from there: no step in the waveform, so no click.
    const std::size_t fill = bufferedFrames();
    const std::size_t excess = fill - _start;
    if (fill < excess + CrossFadeFrames)
        return;
    std::vector<float> faded(CrossFadeFrames * Channels);
    for (int i = 0; i < CrossFadeFrames; ++i) {
        const float w = float(i + 1) / float(CrossFadeFrames + 1);
        for (int c = 0; c < Channels; ++c)
            faded[i * Channels + c] = frame(i)[c] * (1 - w) + frame(excess + i)[c] * w;
    }
    _head += excess;
    std::memcpy(_data.data() + _head * Channels, faded.data(), faded.size() * sizeof(float));
    _lowMark = double(_margin);
    ++_skips;
}

void JitterBuffer::compact()
{
    if (_head < std::size_t(SampleRate) && _head * Channels < _data.size() / 2)
        return;
    _data.erase(_data.begin(), _data.begin() + std::ptrdiff_t(_head * Channels));
    _head = 0;
}

JitterBuffer::Stats JitterBuffer::takeStats()
{
    Stats s;
    if (_fillCount > 0) {
        s.meanFillMs = _fillSum / double(_fillCount) * 1000.0 / SampleRate;
        s.maxFillMs = _fillMax * 1000.0 / SampleRate;
    }
    s.underruns = _underruns;
    s.skips = _skips;
    s.rate = _rate;
    _fillSum = 0;
    _fillMax = 0;
    _fillCount = 0;
    return s;
}

} // namespace vexmira::mirror::audio
