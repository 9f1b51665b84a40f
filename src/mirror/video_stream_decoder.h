#pragma once

#ifndef Q_MOC_RUN
#include "core/async/wait_queue.h"
#endif
#include "mirror/h264_configuration.h"
#include "mirror/video_frame.h"
#include "mirror/video_packet.h"

#include <QByteArray>
#include <QObject>
#include <QSize>

#include <optional>

class QThread;

namespace vexmira::mirror {

class FrameDecoderWorker;

// The session's H.264 decoder. Packets go in on the main thread in stream order; decoding
// runs on a decoder thread of its own; every decoded frame comes back to the main thread
// at once (frameDecoded), none dropped or delayed. A frame is the decoder's own planes at the
// video's display size, shared (not copied) by all who hold it; nothing converts it on the
// way.
//
// A configuration packet's payload is kept pending and submitted directly ahead of the next
// data packet's payload as one unit. After a failure, or after dispose(), it takes nothing.
//
// Back-pressure: a unit is in flight from write() until every frame it yielded has been
// handed out on the main thread. write() itself never refuses or drops anything; a writer
// that feeds faster than decoding goes waits with waitForRoom() while MaxUnitsInFlight units
// are in flight, which holds both the encoded units queued for the decoder thread and the
// decoded pictures queued for the main thread (about 4 MB each at 1080 x 2400) to a few.
//
// While nobody can see the picture (setPictureWanted(false): its window hidden or minimised)
// the decoder only keeps up: data units are held back from the last key frame on (what came
// before a key frame is never needed again, so it is dropped undecoded) and decoded in
// batches, back to back, handing out only each batch's newest frame. A batch goes once the
// held units would take about BacklogBudgetUs of decoding (by the recent units' cost), so
// that when the picture is wanted again the held units, decoded at once, give the current
// picture within a frame or two.
class VideoStreamDecoder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameSizeChanged)
public:
    explicit VideoStreamDecoder(QObject *parent = nullptr);
    ~VideoStreamDecoder() override; // disposes

    // Main thread. Takes the next packet. Fails with vexmira::Error when the decoder is closed
    // or has failed, when a data packet comes before any configuration ("Decoder is not
    // configured"), or when a configuration cannot be parsed ("Invalid data"); the decoder is
    // closed after each of these failures.
    void write(const VideoPacket &packet);

    static constexpr int MaxUnitsInFlight = 4;
    int unitsInFlight() const { return _unitsInFlight; }
    // True while another unit may be written without waiting: fewer than MaxUnitsInFlight
    // are in flight, or the decoder is closed (write() then fails at once).
    bool hasRoom() const { return _closed || _unitsInFlight < MaxUnitsInFlight; }
    // Main thread: `co_await decoder.waitForRoom()` resumes when a unit's frames have been
    // handed out or the decoder closed; callers re-check hasRoom() (and that the decoder
    // still exists) afterwards.
    async::WaitQueue::Awaiter waitForRoom() { return _room.wait(); }

    // Stops the decoder thread and closes the decoder; the last frame is kept. Idempotent.
    void dispose();
    bool isClosed() const { return _closed; }

    // Main thread. See the class comment; true at first.
    void setPictureWanted(bool wanted);
    bool pictureWanted() const { return _pictureWanted; }
    static constexpr qint64 BacklogBudgetUs = 25'000;
    static constexpr int MaxBacklogUnits = 90;
    // Data units held back while the picture is not wanted.
    int unitsHeld() const { return int(_backlog.size()); }

    VideoFrame currentFrame() const { return _currentFrame; }
    // The surface's pixel size: from the last configuration, then from each frame.
    QSize frameSize() const { return _frameSize; }
    // "avc1.PPCCLL" of the last configuration, empty before one.
    QString codecString() const { return _codecString; }
    // Frames the decoder made, handed out or not (see setPictureWanted()).
    quint64 framesDecoded() const { return _framesDecoded; }

Q_SIGNALS:
    void frameDecoded(const vexmira::mirror::VideoFrame &frame);
    void frameSizeChanged(QSize size);
    // The unit handed to the decoder thread; for diagnostics and tests. A batch of held units
    // counts as its last unit, here and in unitDecoded.
    void unitSubmitted(const QByteArray &unit);
    // The decoder thread finished a unit (its frames came before this), after `decodeUs` of
    // its CPU time decoding it (a batch: the mean per unit).
    void unitDecoded(qint64 decodeUs);
    // The decoder thread reported an error; the decoder is closed now.
    void failed(const QString &message);

private:
    void configure(const VideoPacket &packet);
    void submit(const VideoPacket &packet);
    void setFrameSize(QSize size);
    void onFrame(const vexmira::mirror::VideoFrame &frame);
    void onUnitDone(qint64 decodeUs);
    void onBatchDone(qint64 decodeUs, int units, int framesDropped);
    void hold(QByteArray unit, const QByteArray &configuration);
    void submitHeld();
    void onFailure(const QString &message);
    [[noreturn]] void failWith(const QString &message);

    QThread *_thread = nullptr;
    FrameDecoderWorker *_worker = nullptr;
    std::optional<QByteArray> _pendingConfiguration;
    bool _configured = false;
    bool _closed = false;
    VideoFrame _currentFrame;
    QSize _frameSize;
    QString _codecString;
    quint64 _framesDecoded = 0;
    int _unitsInFlight = 0;
    bool _pictureWanted = true;
    QList<QByteArray> _backlog; // held back while the picture is not wanted
    QByteArray _heldConfiguration; // the parameter sets that came with a held unit
    qint64 _unitCostUs = 0; // recent decoding CPU time per unit, smoothed
    async::WaitQueue _room; // a unit left flight, or the decoder closed
};

} // namespace vexmira::mirror
