#pragma once
// H.264 encoding of the simulated display with libavcodec's libx264, on a worker thread.

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vexmira::phonesim {

// Lives on its own thread (moveToThread by the owner); every slot runs there and every
// signal crosses back by queued connection. Tuned like a phone's encoder for mirroring:
// preset ultrafast, tune zerolatency, no B-frames, parameter sets out of band.
class VideoEncoder : public QObject {
    Q_OBJECT
public:
    explicit VideoEncoder(int bitRate, int maxFps);
    ~VideoEncoder() override;

public Q_SLOTS:
    // Encodes one frame (Format_RGB32, sides even). A frame of another size than the last
    // restarts the encoder: configured() comes first, then the frame as a key frame.
    // Emits done() after every call, encoded or not.
    void encode(const QImage &frame, qint64 ptsUs);
    // Frees the encoder; call on the encoder's thread before it ends.
    void shutdown();

Q_SIGNALS:
    // The SPS and PPS (Annex B) of a (re)started encoder and the size it encodes.
    void configured(const QByteArray &parameterSets, QSize size);
    void encoded(const QByteArray &data, qint64 ptsUs, bool keyFrame);
    void failed(const QString &message);
    void done();

private:
    bool open(QSize size);
    void close();
    void drain();

    int _bitRate;
    int _maxFps;
    QSize _size;
    AVCodecContext *_context = nullptr;
    AVFrame *_frame = nullptr;
    AVPacket *_packet = nullptr;
    SwsContext *_scaler = nullptr;
};

} // namespace vexmira::phonesim
