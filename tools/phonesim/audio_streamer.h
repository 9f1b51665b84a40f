#pragma once
// The mirroring server's audio socket: a steady 440 Hz tone, encoded with libopus (or
// FFmpeg's own AAC encoder) through FFmpeg and sent in real time. See audio_stream.md beside this file.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vexmira::phonesim {

class DaemonStream;
class StreamWriter;

class AudioStreamer : public QObject {
    Q_OBJECT
public:
    enum class Codec { Opus, Aac };
    static constexpr int SampleRate = 48000;
    static constexpr int OpusFrameSamples = 960; // 20 ms
    static constexpr int AacFrameSamples = 1024; // what an AAC frame always holds
    static constexpr double ToneHz = 440.0;

    AudioStreamer(std::shared_ptr<DaemonStream> stream, int bitRate, Codec codec = Codec::Opus);
    ~AudioStreamer() override;

    // Writes the codec header ("opus" or "aac") and the configuration (OpusHead or
    // AudioSpecificConfig), then a packet per frame (20 ms, or 1024 samples of AAC). Emits
    // failed() (and writes the error answer, codec id 1) when the encoder cannot be opened.
    void start();
    // The answer of a phone that cannot forward its sound (codec id 0), or whose audio
    // configuration failed (1); nothing follows it.
    static QByteArray refusal(bool configurationError);

Q_SIGNALS:
    void failed(const QString &message);

private:
    bool open();
    void produce();
    void sendPacket(quint64 header, const QByteArray &payload);

    std::shared_ptr<DaemonStream> _stream;
    StreamWriter *_writer;
    int _bitRate;
    Codec _codec;
    int _frameSamples;
    AVCodecContext *_context = nullptr;
    AVFrame *_frame = nullptr;
    AVPacket *_packet = nullptr;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _framesMade = 0;
};

} // namespace vexmira::phonesim
