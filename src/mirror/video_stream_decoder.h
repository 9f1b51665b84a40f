#pragma once

#include "mirror/h264_configuration.h"
#include "mirror/video_packet.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>

#include <optional>

class QThread;

namespace vexmira::mirror {

class FrameDecoderWorker;

// The session's H.264 decoder. Packets go in on the main thread in stream order; decoding
// runs on a decoder thread of its own; every decoded frame comes back to the main thread
// at once (frameDecoded), none dropped or delayed. A frame is an RGBX8888 QImage at the
// video's display size, shared (not copied) by all who hold it.
//
// A configuration packet's payload is kept pending and submitted directly ahead of the next
// data packet's payload as one unit. After a failure, or after dispose(), it takes nothing.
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

    // Stops the decoder thread and closes the decoder; the last frame is kept. Idempotent.
    void dispose();
    bool isClosed() const { return _closed; }

    QImage currentFrame() const { return _currentFrame; }
    // The surface's pixel size: from the last configuration, then from each frame.
    QSize frameSize() const { return _frameSize; }
    // "avc1.PPCCLL" of the last configuration, empty before one.
    QString codecString() const { return _codecString; }
    quint64 framesDecoded() const { return _framesDecoded; }

Q_SIGNALS:
    void frameDecoded(const QImage &frame);
    void frameSizeChanged(QSize size);
    // The unit handed to the decoder thread; for diagnostics and tests.
    void unitSubmitted(const QByteArray &unit);
    // The decoder thread reported an error; the decoder is closed now.
    void failed(const QString &message);

private:
    void configure(const VideoPacket &packet);
    void submit(const VideoPacket &packet);
    void setFrameSize(QSize size);
    void onFrame(const QImage &frame);
    void onFailure(const QString &message);
    [[noreturn]] void failWith(const QString &message);

    QThread *_thread = nullptr;
    FrameDecoderWorker *_worker = nullptr;
    std::optional<QByteArray> _pendingConfiguration;
    bool _configured = false;
    bool _closed = false;
    QImage _currentFrame;
    QSize _frameSize;
    QString _codecString;
    quint64 _framesDecoded = 0;
};

} // namespace vexmira::mirror
