#pragma once

#include "mirror/video_frame.h"

#include <QObject>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vexmira::mirror {

// The libavcodec H.264 decoder. Lives on the decoder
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
    // A decoded frame at its display (cropped) size: a new reference to the decoder's
    // planes, which the decoder never writes again, so every consumer may share it.
    void frameReady(const vexmira::mirror::VideoFrame &frame);
    // The decoder failed; the worker decodes nothing more.
    void failed(const QString &message);
    // The unit given to decode() is finished with; its frames were emitted before this.
    // `decodeUs`: this thread's CPU time decoding it (see ThreadCpuClock).
    void unitDone(qint64 decodeUs);

private:
    void close();
    void decodeUnit(const QByteArray &unit);
    bool drainFrames();
    void fail(const QString &what, int averror);

    AVCodecContext *_context = nullptr;
    AVPacket *_packet = nullptr;
    AVFrame *_frame = nullptr;
    bool _failed = false;
};

} // namespace vexmira::mirror
