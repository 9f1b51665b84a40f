#pragma once
// Between the program and its sound module: the module plays the phone's sound (decoding and
// output, with Qt Multimedia and the sound server's library), and is loaded only when a session
// with sound starts, so that a program without sound never loads them.

#include "mirror/audio_format.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

class QObject;

namespace vexmira::mirror::audio {

// A steady clock's microseconds, the same on every thread and on both sides.
inline qint64 steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the output reports about its work, twice a second.
struct AudioStats {
    double latencyMs = 0;      // mean time sound waits in the program: jitter buffer + output queue
    double maxLatencyMs = 0;   // the largest of it in the period
    double jitterMeanMs = 0;   // the jitter buffer's part: the mean wait of a frame there, timed
    double jitterMaxMs = 0;    // the longest wait of a frame there in the period
    // the same, leaving out the top-ups that came late (the thread waited for a CPU)
    double jitterMaxOnTimeMs = 0;
    double marginMs = 0;       // the jitter buffer's margin for late packets now
    double outputQueueMs = 0;  // the part queued in the sound output (Qt and the sound server)
    // the latest packet in the period, coming off the link, against the phone's clock
    double lateMaxMs = 0;
    // the longest a packet took from the link to the audio thread in the period
    double handoffMaxMs = 0;
    // How late packets reached the audio thread against the phone's clock (the earliest
    // offset seen counts as 0), since the start: median and 99th percentile. Everything
    // between the phone's sending and the decoder is in it: the link, the demultiplexing,
    // the hand-over between threads.
    double handoverP50Ms = 0;
    double handoverP99Ms = 0;
    double feedGapMaxMs = 0;   // the longest gap between two top-ups of the output in the period
    quint64 underruns = 0;     // the jitter buffer ran dry (total)
    // of those, the ones where it ran dry after skipping sound that waited too long (total)
    quint64 staleUnderruns = 0;
    // top-ups of the output later than its queue lasts: the audio thread came too late (total)
    quint64 lateTopUps = 0;
    quint64 skips = 0;         // excess sound skipped (total)
    quint64 staleSkips = 0;    // of those, sound that had waited too long (total)
    quint64 packets = 0;       // packets decoded (total)
    quint64 badPackets = 0;    // packets the decoder refused (total)
    double rate = 1;           // the playback rate that follows the phone's clock
    double cpuMs = 0;          // CPU time of the audio thread (total)
};

// The module's player. Made on the program's main thread, then moved (object()) to the audio
// thread, where every call runs and from where the callbacks are called.
class SoundOutput {
public:
    struct Callbacks {
        // Opening failed or the output stopped with an error; the output is stopped.
        // `message` is for the console.
        std::function<void(const QString &message)> failed;
        std::function<void(const AudioStats &stats)> statsChanged;
    };

    virtual ~SoundOutput() = default;
    // The QObject to move to the audio thread and to call through.
    virtual QObject *object() = 0;
    // Opens the decoder for `format` and the sound output.
    virtual void start(const AudioFormat &format) = 0;
    // `ptsUs` is the packet's time on the phone's clock, `receivedUs` when the program had it
    // off the link (steadyMicroseconds()).
    virtual void decode(const QByteArray &packet, quint64 ptsUs, qint64 receivedUs) = 0;
    virtual void stop() = 0;
};

// The module's one entry point, found by this name.
using CreateSoundOutput = SoundOutput *(*)(SoundOutput::Callbacks callbacks);
inline constexpr const char *CreateSoundOutputName = "vexmira_create_sound_output";

} // namespace vexmira::mirror::audio
