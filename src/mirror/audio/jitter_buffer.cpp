#include "mirror/audio/jitter_buffer.h"

#include <algorithm>
#include <cstring>

namespace vexmira::mirror::audio {

namespace {
constexpr std::size_t WindowFrames = JitterBuffer::SampleRate / 4;

constexpr std::size_t framesOf(int ms)
{
    return std::size_t(ms) * JitterBuffer::SampleRate / 1000;
}
} // namespace

JitterBuffer::JitterBuffer(int marginMs, int maxMarginMs, int limitMs)
    : _minMargin(framesOf(marginMs)), _maxMargin(framesOf(std::max(marginMs, maxMarginMs))), _margin(_minMargin),
      _limit(framesOf(limitMs))
{
}

std::size_t JitterBuffer::startFill() const
{
    return std::min(_margin + framesOf(StartExtraMs), _limit);
}

void JitterBuffer::push(const float *samples, std::size_t frames, int64_t nowUs)
{
    _data.insert(_data.end(), samples, samples + frames * Channels);
    _pushed += frames;
    _arrivals.push_back({_pushed, nowUs});
}

void JitterBuffer::read(float *out, std::size_t frames, int64_t nowUs, bool onTime)
{
    const std::size_t fill = bufferedFrames();
    _fillSum += double(fill);
    ++_fillCount;
    if (_priming && fill >= startFill()) {
        _priming = false;
        _lowMark = double(_margin);
        _windowMin = -1;
        _windowRead = 0;
    }
    if (_priming) {
        std::memset(out, 0, frames * Channels * sizeof(float));
        adaptMargin(false, nowUs);
        return;
    }
    // More than the limit (held-back packets arriving at once after a stall of the link), or
    // sound that has waited longer than it: skipped, down to the start fill, in one go.
    if (fill > _limit + frames + framesOf(StallMs)) {
        skipExcess(fill - startFill());
    } else if (fill > _limit + frames) {
        // The last frame in would wait longer than the limit after this read: only what is
        // over, and the cross-fade's length, goes; the rest of a burst is still on time.
        skipExcess(std::min(fill - _limit - frames + CrossFadeFrames, fill - std::min(fill, startFill())));
    }
    const bool dropped = dropStale(nowUs);
    noteWait(nowUs, onTime);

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
        const auto whole = std::min(std::size_t(_frac), left);
        _head += whole;
        _frac -= double(whole);
    }
    const bool ranDry = written < frames;
    if (ranDry) {
        // The rest is silence, and playing waits for the start fill again.
        std::memset(out + 2 * written, 0, (frames - written) * Channels * sizeof(float));
        ++_underruns;
        if (dropped)
            ++_staleUnderruns;
        _priming = true;
    }
    adaptMargin(ranDry, nowUs);
    followLowWater(frames);
    compact();
}

uint64_t JitterBuffer::forgetPlayedArrivals()
{
    const uint64_t head = headIndex();
    while (!_arrivals.empty() && _arrivals.front().end <= head)
        _arrivals.pop_front();
    return head;
}

int64_t JitterBuffer::headWaitUs(int64_t nowUs)
{
    forgetPlayedArrivals();
    if (_arrivals.empty() || bufferedFrames() == 0)
        return -1;
    return std::max<int64_t>(0, nowUs - _arrivals.front().timeUs);
}

bool JitterBuffer::dropStale(int64_t nowUs)
{
    // Packets that waited longer than the limit (the reader came late, or their packets came
    // at once after a stall and the fill was small) go, however little is left.
    const int64_t limitUs = int64_t(_limit) * 1'000'000 / SampleRate;
    std::size_t stale = 0;
    const uint64_t head = forgetPlayedArrivals();
    for (const Arrival &a : _arrivals) {
        if (nowUs - a.timeUs <= limitUs)
            break;
        stale = std::size_t(a.end - head);
    }
    if (stale == 0)
        return false;
    ++_staleSkips;
    if (bufferedFrames() >= stale + CrossFadeFrames) {
        skipExcess(stale);
    } else {
        _head += stale;
        _frac = 0;
        ++_skips;
    }
    return true;
}

void JitterBuffer::noteWait(int64_t nowUs, bool onTime)
{
    // The frame read first waited the longest of those this read takes.
    const int64_t waitUs = headWaitUs(nowUs);
    if (waitUs < 0)
        return;
    const double wait = double(waitUs);
    _waitSumUs += wait;
    _waitMaxUs = std::max(_waitMaxUs, wait);
    if (onTime)
        _waitMaxOnTimeUs = std::max(_waitMaxOnTimeUs, wait);
    ++_waitCount;
}

void JitterBuffer::adaptMargin(bool ranDry, int64_t nowUs)
{
    if (_calmSinceUs < 0)
        _calmSinceUs = nowUs;
    if (ranDry) {
        _margin = std::min(_margin + framesOf(MarginStepMs), _maxMargin);
        _calmSinceUs = nowUs;
    } else if (nowUs - _calmSinceUs >= MarginCalmUs && _margin > _minMargin) {
        _margin = std::max(_margin - std::min(_margin, framesOf(MarginStepMs)), _minMargin);
        _calmSinceUs = nowUs;
    }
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

void JitterBuffer::skipExcess(std::size_t excess)
{
    // Cross-fades from the current place to the place `excess` frames later, then goes on
    // from there: no step in the waveform, so no click.
    const std::size_t fill = bufferedFrames();
    if (excess == 0 || fill < excess + CrossFadeFrames)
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
    if (_fillCount > 0)
        s.meanFillMs = _fillSum / double(_fillCount) * 1000.0 / SampleRate;
    if (_waitCount > 0) {
        s.meanWaitMs = _waitSumUs / double(_waitCount) / 1000.0;
        s.maxWaitMs = _waitMaxUs / 1000.0;
        s.maxWaitOnTimeMs = _waitMaxOnTimeUs / 1000.0;
    }
    s.marginMs = marginMs();
    s.underruns = _underruns;
    s.staleUnderruns = _staleUnderruns;
    s.skips = _skips;
    s.staleSkips = _staleSkips;
    s.rate = _rate;
    _fillSum = 0;
    _fillCount = 0;
    _waitSumUs = 0;
    _waitMaxUs = 0;
    _waitMaxOnTimeUs = 0;
    _waitCount = 0;
    return s;
}

} // namespace vexmira::mirror::audio
