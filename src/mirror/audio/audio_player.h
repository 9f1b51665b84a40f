#pragma once
// Plays the phone's sound: decoding and output on an audio thread of their own.

#include "core/error.h"
#include "mirror/audio/sound_output.h"
#include "mirror/session_feature.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace vexmira::mirror {
class MirrorSession;
struct VideoPacket;
}

namespace vexmira::mirror::audio {

// Follows a session's audio socket: starts on its set-up (Opus or AAC), plays its packets, stops with
// the session. The work runs on the "vexmira-audio" thread, in the sound module's output,
// both made on the first start (the module is loaded then); this object and its properties
// live on the main thread. The properties are the latest figures (twice a second) for the
// state file and the benchmark.
class AudioPlayer : public QObject, public mirror::SessionFeature {
    Q_OBJECT
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(double latencyMs READ latencyMs NOTIFY statsChanged)
    Q_PROPERTY(double maxLatencyMs READ maxLatencyMs NOTIFY statsChanged)
    Q_PROPERTY(double jitterMeanMs READ jitterMeanMs NOTIFY statsChanged)
    Q_PROPERTY(double jitterMaxMs READ jitterMaxMs NOTIFY statsChanged)
    Q_PROPERTY(double jitterMaxOnTimeMs READ jitterMaxOnTimeMs NOTIFY statsChanged)
    Q_PROPERTY(double marginMs READ marginMs NOTIFY statsChanged)
    Q_PROPERTY(double outputQueueMs READ outputQueueMs NOTIFY statsChanged)
    Q_PROPERTY(double lateMaxMs READ lateMaxMs NOTIFY statsChanged)
    Q_PROPERTY(double handoffMaxMs READ handoffMaxMs NOTIFY statsChanged)
    Q_PROPERTY(double feedGapMaxMs READ feedGapMaxMs NOTIFY statsChanged)
    Q_PROPERTY(qulonglong underruns READ underruns NOTIFY statsChanged)
    Q_PROPERTY(qulonglong staleUnderruns READ staleUnderruns NOTIFY statsChanged)
    Q_PROPERTY(qulonglong skips READ skips NOTIFY statsChanged)
    Q_PROPERTY(qulonglong staleSkips READ staleSkips NOTIFY statsChanged)
    Q_PROPERTY(qulonglong lateTopUps READ lateTopUps NOTIFY statsChanged)
    Q_PROPERTY(qulonglong packets READ packets NOTIFY statsChanged)
    Q_PROPERTY(qulonglong badPackets READ badPackets NOTIFY statsChanged)
    Q_PROPERTY(double rate READ rate NOTIFY statsChanged)
    Q_PROPERTY(double cpuMs READ cpuMs NOTIFY statsChanged)
public:
    explicit AudioPlayer(QObject *parent = nullptr);
    ~AudioPlayer() override; // stops the thread

    // The feature "sound": plays what the launch's session forwards; detaching stops.
    QString featureName() const override { return QStringLiteral("sound"); }
    void attach(const SessionContext &context) override;
    void detach() override;

    void start(const AudioFormat &format);
    void write(const VideoPacket &packet);
    void stop();

    bool playing() const { return _playing; }
    double latencyMs() const { return _stats.latencyMs; }
    double maxLatencyMs() const { return _stats.maxLatencyMs; }
    double jitterMeanMs() const { return _stats.jitterMeanMs; }
    double jitterMaxMs() const { return _stats.jitterMaxMs; }
    double jitterMaxOnTimeMs() const { return _stats.jitterMaxOnTimeMs; }
    double marginMs() const { return _stats.marginMs; }
    double outputQueueMs() const { return _stats.outputQueueMs; }
    double lateMaxMs() const { return _stats.lateMaxMs; }
    double handoffMaxMs() const { return _stats.handoffMaxMs; }
    double feedGapMaxMs() const { return _stats.feedGapMaxMs; }
    qulonglong underruns() const { return _stats.underruns; }
    qulonglong staleUnderruns() const { return _stats.staleUnderruns; }
    qulonglong skips() const { return _stats.skips; }
    qulonglong staleSkips() const { return _stats.staleSkips; }
    qulonglong lateTopUps() const { return _stats.lateTopUps; }
    qulonglong packets() const { return _stats.packets; }
    qulonglong badPackets() const { return _stats.badPackets; }
    double rate() const { return _stats.rate; }
    double cpuMs() const { return _stats.cpuMs; }

Q_SIGNALS:
    void playingChanged();
    void statsChanged();
    // The sound could not be played (the sound module is missing, no output device, the
    // decoder refused the stream); the player stopped. Kind AudioFailed.
    void failed(const vexmira::Error &error);

private:
    void setPlaying(bool playing);
    // Loads the module and starts the thread with its output, once. False when the module
    // cannot be loaded (failed() is emitted).
    bool ensureOutput();
    void fail(const QString &message);

    QThread _thread;
    SoundOutput *_output = nullptr; // lives on _thread once made
    AudioStats _stats;
    bool _playing = false;
    QList<QMetaObject::Connection> _sessionConnections; // while attached
};

} // namespace vexmira::mirror::audio
