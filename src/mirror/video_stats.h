#pragma once
// Figures of the video path for the stats overlay.

#include <QtGlobal>

#include <deque>
#include <optional>

namespace vexmira::mirror {

// Accounts the video path's events and gives its figures per interval. Times are
// microseconds on the host's monotonic clock; the phone's frame timestamps (packet pts) are
// on the phone's clock, whose offset to ours is taken as the smallest (arrival − pts) seen, so
// the latency counts from a frame's timestamp as if its packet had come over at the fastest
// transit seen. Main thread.
class VideoStats {
public:
    struct Figures {
        double seconds = 0;       // length of the interval
        double receivedFps = 0;   // data packets read off the video socket
        double shownFps = 0;      // window frames that showed a new picture
        double decodeMs = 0;      // mean, the decoder thread's CPU time on a unit
        double latencyMs = 0;     // mean, the frame's phone timestamp to its presentation
        double bitRateMbps = 0;   // payload bytes read, in megabits per second
        quint64 dropped = 0;      // decoded frames replaced before any window frame showed them
        quint64 waited = 0;       // times reading stopped to let the decoder catch up
        bool operator==(const Figures &) const = default;
    };

    void packetReceived(qint64 nowUs, quint64 pts, qint64 bytes, bool configuration);
    void unitSubmitted(qint64 nowUs);
    void frameDecoded(); // the oldest unit submitted gave its frame
    // The decoder thread spent `decodeUs` of its CPU time decoding a unit.
    void unitDecoded(qint64 decodeUs);
    // A window frame reached the screen; it shows a new picture when one was decoded since
    // the last.
    void windowFrameShown(qint64 nowUs);
    void waitedForDecoder() { ++_waited; }
    // The figures since the previous call (or the first event), and a new interval.
    Figures take(qint64 nowUs);
    // Forgets everything, for a new stream.
    void reset();

private:
    struct InFlight {
        quint64 pts = 0;
        qint64 submittedUs = -1;
    };
    std::deque<InFlight> _inFlight; // data packets in stream order, until their frame comes
    std::optional<qint64> _clockOffsetUs; // min(arrival - pts)
    std::optional<quint64> _newestDecodedPts; // decoded, not yet shown
    std::optional<qint64> _intervalStartUs;
    quint64 _received = 0, _shown = 0, _dropped = 0, _waited = 0, _decoded = 0, _latencies = 0;
    qint64 _bytes = 0;
    double _decodeUsSum = 0, _latencyUsSum = 0;
};

} // namespace vexmira::mirror
