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
    // (also when the unit failed or was ignored). A unit the decoder refuses is dropped with
    // what the decoder held, and the units after it up to the next key frame (an IDR slice)
    // are skipped: decoding resumes there. Only MaxFailedKeyFrames refused key frames in a
    // row fail the decoder.
    void decode(const QByteArray &unit);

public:
    static constexpr int MaxFailedKeyFrames = 3;
    // Whether an Annex B unit holds an IDR slice (NAL type 5), where decoding can resume.
    static bool hasKeyFrame(const QByteArray &unit);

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
    bool drainFrames(bool keyFrame);
    void fail(const QString &what, int averror);
    // A unit was refused with `averror`: skip to the next key frame, or fail.
    void recover(const QString &what, int averror, bool keyFrame);

    AVCodecContext *_context = nullptr;
    AVPacket *_packet = nullptr;
    AVFrame *_frame = nullptr;
    bool _failed = false;
    bool _awaitingKeyFrame = false;
    int _failedKeyFrames = 0; // refused key frames in a row
};

} // namespace vexmira::mirror
