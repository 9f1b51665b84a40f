#pragma once
// The audio thread's side of the player: decoder, jitter buffer and sound output.

#include "mirror/opus_head.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>

class QAudioSink;
class QIODevice;

namespace vexmira::mirror::audio {

class JitterBuffer;
class OpusDecoder;

// What the player reports about its work, twice a second.
struct AudioStats {
    double latencyMs = 0;      // mean time sound waits in the program: jitter buffer + output queue
    double maxLatencyMs = 0;   // the largest of it in the period
    double outputQueueMs = 0;  // the part queued in the sound output (Qt and the sound server)
    quint64 underruns = 0;     // the output ran dry (total)
    quint64 skips = 0;         // excess sound skipped (total)
    quint64 packets = 0;       // packets decoded (total)
    quint64 badPackets = 0;    // packets the decoder refused (total)
    double rate = 1;           // the playback rate that follows the phone's clock
    double cpuMs = 0;          // CPU time of the audio thread (total)
};

// Lives on the audio thread; every slot runs there, called through queued connections by
// AudioPlayer. Plays 48 kHz stereo float through QAudioSink on the default output, topped up
// from the jitter buffer every 10 ms.
class AudioOutput : public QObject {
    Q_OBJECT
public:
    AudioOutput();
    ~AudioOutput() override;

public Q_SLOTS:
    // Opens the decoder for `head` and the sound output. Emits failed() when either fails.
    void start(const vexmira::mirror::OpusHead &head);
    void decode(const QByteArray &packet);
    void stop();

Q_SIGNALS:
    // Opening failed or the output stopped with an error; the player is stopped. `message` is
    // for the console.
    void failed(const QString &message);
    void statsChanged(const vexmira::mirror::audio::AudioStats &stats);

private:
    void publishStats();
    void feed();
    void onSinkStateChanged();

    std::unique_ptr<OpusDecoder> _decoder;
    std::unique_ptr<JitterBuffer> _buffer;
    std::unique_ptr<QAudioSink> _sink;
    QIODevice *_device = nullptr; // the sink's, while it runs
    QTimer _statsTimer;
    QTimer _feedTimer;
    AudioStats _stats;
    std::vector<float> _scratch; // decoded samples
    std::vector<float> _output;  // samples on their way to the sink
};

} // namespace vexmira::mirror::audio

Q_DECLARE_METATYPE(vexmira::mirror::audio::AudioStats)
Q_DECLARE_METATYPE(vexmira::mirror::OpusHead)
