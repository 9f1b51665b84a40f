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
    // Decodes `units` as decode() does, back to back, and hands out only the newest frame
    // they yield; the others go back to the decoder at once. For pictures nobody sees: the
    // decoder only keeps up, with its caches warm from one unit to the next. Then batchDone.
    void decodeQuietly(const QList<QByteArray> &units);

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
    // decodeQuietly() is finished; its newest frame came before this. `framesDropped`: the
    // frames it decoded and did not hand out.
    void batchDone(qint64 decodeUs, int units, int framesDropped);

private:
    void close();
    // Where a unit's frames go: handed out, or (quietly) only counted in `dropped` and given
    // back at once, the last one kept in `newest` (replacing and counting what it held).
    struct Quiet {
        bool keepNewest = false;
        VideoFrame newest;
        int dropped = 0;
    };
    void decodeUnit(const QByteArray &unit, Quiet *quiet = nullptr);
    bool drainFrames(bool keyFrame, Quiet *quiet);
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
