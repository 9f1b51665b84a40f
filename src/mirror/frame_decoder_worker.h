#pragma once

#include <QImage>
#include <QObject>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vexmira::mirror {

// The libavcodec H.264 decoder and the conversion of its frames to RGB. Lives on the decoder
// thread; its slots are reached through queued calls only, and its signals cross back to the
// main thread as queued events.
class FrameDecoderWorker : public QObject {
    Q_OBJECT
public:
    FrameDecoderWorker();
    ~FrameDecoderWorker() override;

public Q_SLOTS:
    // Opens a fresh decoder, dropping the previous one and whatever it held back.
    void configure();
    // Decodes one Annex B unit and emits every frame it yields, in order, then unitDone
    // (also when the unit failed or was ignored).
    void decode(const QByteArray &unit);

Q_SIGNALS:
    // A decoded frame as RGBX8888 at its display (cropped) size. The image is not touched
    // again by the worker, so every consumer may share it.
    void frameReady(const QImage &frame);
    // The decoder failed; the worker decodes nothing more.
    void failed(const QString &message);
    // The unit given to decode() is finished with; its frames were emitted before this.
    void unitDone();

private:
    void close();
    void decodeUnit(const QByteArray &unit);
    bool drainFrames();
    QImage toImage(const AVFrame *frame);
    void fail(const QString &what, int averror);

    AVCodecContext *_context = nullptr;
    AVPacket *_packet = nullptr;
    AVFrame *_frame = nullptr;
    SwsContext *_sws = nullptr;
    bool _failed = false;
};

} // namespace vexmira::mirror
