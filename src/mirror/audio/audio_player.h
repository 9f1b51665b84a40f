#pragma once
// Plays the phone's sound: decoding and output on an audio thread of their own.

#include "core/error.h"
#include "mirror/audio/audio_output.h"

#include <QObject>
#include <QThread>

namespace vexmira::mirror {
class MirrorSession;
struct VideoPacket;
}

namespace vexmira::mirror::audio {

// Follows a session's audio socket: starts on its OpusHead, plays its packets, stops with
// the session. The work runs on the "vexmira-audio" thread (AudioOutput); this object and
// its properties live on the main thread. The properties are the latest figures (twice a
// second) for the state file and the benchmark.
class AudioPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(double latencyMs READ latencyMs NOTIFY statsChanged)
    Q_PROPERTY(double maxLatencyMs READ maxLatencyMs NOTIFY statsChanged)
    Q_PROPERTY(double outputQueueMs READ outputQueueMs NOTIFY statsChanged)
    Q_PROPERTY(qulonglong underruns READ underruns NOTIFY statsChanged)
    Q_PROPERTY(qulonglong packets READ packets NOTIFY statsChanged)
    Q_PROPERTY(qulonglong badPackets READ badPackets NOTIFY statsChanged)
    Q_PROPERTY(double rate READ rate NOTIFY statsChanged)
    Q_PROPERTY(double cpuMs READ cpuMs NOTIFY statsChanged)
public:
    explicit AudioPlayer(QObject *parent = nullptr);
    ~AudioPlayer() override; // stops the thread

    // Plays what `session` forwards from now on. Main thread.
    void attachSession(MirrorSession *session);

    void start(const OpusHead &head);
    void write(const VideoPacket &packet);
    void stop();

    bool playing() const { return _playing; }
    double latencyMs() const { return _stats.latencyMs; }
    double maxLatencyMs() const { return _stats.maxLatencyMs; }
    double outputQueueMs() const { return _stats.outputQueueMs; }
    qulonglong underruns() const { return _stats.underruns; }
    qulonglong packets() const { return _stats.packets; }
    qulonglong badPackets() const { return _stats.badPackets; }
    double rate() const { return _stats.rate; }
    double cpuMs() const { return _stats.cpuMs; }

Q_SIGNALS:
    void playingChanged();
    void statsChanged();
    // The sound could not be played (no output device, the decoder refused the stream); the
    // player stopped. Kind AudioFailed.
    void failed(const vexmira::Error &error);

private:
    void setPlaying(bool playing);

    QThread _thread;
    AudioOutput *_output; // lives on _thread
    AudioStats _stats;
    bool _playing = false;
};

} // namespace vexmira::mirror::audio
