#include "mirror/video_stats.h"

#include <algorithm>

namespace vexmira::mirror {

namespace {
// Bounds the frames awaited: a stream whose units yield no frames must not grow it.
constexpr size_t kMaxInFlight = 64;
}

void VideoStats::packetReceived(qint64 nowUs, quint64 pts, qint64 bytes, bool configuration)
{
    if (!_intervalStartUs)
        _intervalStartUs = nowUs;
    _bytes += bytes;
    if (configuration)
        return;
    ++_received;
    const qint64 offset = nowUs - qint64(pts);
    _clockOffsetUs = _clockOffsetUs ? std::min(*_clockOffsetUs, offset) : offset;
    if (_inFlight.size() >= kMaxInFlight)
        _inFlight.pop_front();
    _inFlight.push_back({pts, -1});
}

void VideoStats::unitSubmitted(qint64 nowUs)
{
    for (InFlight &f : _inFlight)
        if (f.submittedUs < 0) {
            f.submittedUs = nowUs;
            return;
        }
}

void VideoStats::frameDecoded()
{
    if (_inFlight.empty() || _inFlight.front().submittedUs < 0)
        return;
    const InFlight f = _inFlight.front();
    _inFlight.pop_front();
    if (_newestDecodedPts)
        ++_dropped; // the one before was never shown
    _newestDecodedPts = f.pts;
}

void VideoStats::unitDecoded(qint64 decodeUs)
{
    ++_decoded;
    _decodeUsSum += double(decodeUs);
}

void VideoStats::windowFrameShown(qint64 nowUs)
{
    if (!_newestDecodedPts)
        return;
    ++_shown;
    if (_clockOffsetUs) {
        ++_latencies;
        _latencyUsSum += double(nowUs - (qint64(*_newestDecodedPts) + *_clockOffsetUs));
    }
    _newestDecodedPts.reset();
}

VideoStats::Figures VideoStats::take(qint64 nowUs)
{
    Figures f;
    const qint64 start = _intervalStartUs.value_or(nowUs);
    f.seconds = double(nowUs - start) / 1e6;
    if (f.seconds > 0) {
        f.receivedFps = double(_received) / f.seconds;
        f.shownFps = double(_shown) / f.seconds;
        f.bitRateMbps = double(_bytes) * 8 / 1e6 / f.seconds;
    }
    f.decodeMs = _decoded ? _decodeUsSum / double(_decoded) / 1000 : 0;
    f.latencyMs = _latencies ? _latencyUsSum / double(_latencies) / 1000 : 0;
    f.dropped = _dropped;
    f.waited = _waited;
    _intervalStartUs = nowUs;
    _received = _shown = _dropped = _waited = _decoded = _latencies = 0;
    _bytes = 0;
    _decodeUsSum = _latencyUsSum = 0;
    return f;
}

void VideoStats::reset()
{
    *this = VideoStats();
}

} // namespace vexmira::mirror
