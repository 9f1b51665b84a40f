#pragma once
// The audio thread's side of the player: decoder, jitter buffer and sound output.

#include "mirror/audio/sound_output.h"
#include "mirror/opus_head.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QAudioSink;
class QIODevice;

namespace vexmira::mirror::audio {

class JitterBuffer;
class AudioDecoder;

// The sound module's output. Lives on the audio thread; plays 48 kHz stereo float through
// QAudioSink on the default output, topped up from the jitter buffer every 10 ms.
class AudioOutput final : public QObject, public SoundOutput {
    Q_OBJECT
public:
    explicit AudioOutput(Callbacks callbacks);
    ~AudioOutput() override;

    QObject *object() override { return this; }
    // Calls `failed` when the decoder or the output cannot be opened.
    void start(const AudioFormat &format) override;
    void decode(const QByteArray &packet, quint64 ptsUs, qint64 receivedUs) override;
    void stop() override;

private:
    void fail(const QString &message);
    // How late a packet is against the earliest the phone's clock has let one come.
    class Lateness {
    public:
        double observe(quint64 ptsUs, qint64 atUs);

    private:
        qint64 _minOffsetUs = 0;
        qint64 _lastUs = 0;
        bool _started = false;
    };

    // Delays in 0.5 ms steps up to 2 s (the last step holds everything above): percentiles
    // over a whole run without keeping every figure.
    class DelayHistogram {
    public:
        void add(double ms);
        double percentile(double fraction) const;

    private:
        static constexpr int Steps = 4000;
        std::vector<quint64> _counts = std::vector<quint64>(Steps + 1, 0);
        quint64 _total = 0;
    };

    void publishStats();
    void feed();
    void onSinkStateChanged();

    Callbacks _callbacks;
    std::unique_ptr<AudioDecoder> _decoder;
    std::unique_ptr<JitterBuffer> _buffer;
    std::unique_ptr<QAudioSink> _sink;
    QIODevice *_device = nullptr; // the sink's, while it runs
    QTimer _statsTimer;
    QTimer _feedTimer;
    AudioStats _stats;
    Lateness _mainLateness;
    Lateness _audioLateness;
    DelayHistogram _handover;
    qint64 _lastFeedUs = -1;
    std::vector<float> _scratch; // decoded samples
    std::vector<float> _output;  // samples on their way to the sink
};

// A new AudioOutput, for the module's entry point.
SoundOutput *createAudioOutput(SoundOutput::Callbacks callbacks);

} // namespace vexmira::mirror::audio
