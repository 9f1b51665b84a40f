#pragma once
// The mirroring server's audio socket: a steady 440 Hz tone, encoded with libopus through
// FFmpeg and sent in real time. See audio_stream.md beside this file.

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
    static constexpr int SampleRate = 48000;
    static constexpr int FrameSamples = 960; // 20 ms
    static constexpr double ToneHz = 440.0;

    AudioStreamer(std::shared_ptr<DaemonStream> stream, int bitRate);
    ~AudioStreamer() override;

    // Writes the codec header ("opus") and the OpusHead, then a packet every 20 ms. Emits
    // failed() (and writes the error answer, codec id 1) when libopus cannot be opened.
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
    AVCodecContext *_context = nullptr;
    AVFrame *_frame = nullptr;
    AVPacket *_packet = nullptr;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _framesMade = 0;
};

} // namespace vexmira::phonesim
