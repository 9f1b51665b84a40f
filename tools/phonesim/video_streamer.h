#pragma once
// The mirroring server's video socket: codec header, parameter sets and H.264 frames of
// the simulated display. See video_stream.md beside this file.

#include "server_options.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QThread>
#include <QTimer>

#include <memory>

namespace vexmira::phonesim {

class DaemonStream;
class PhoneScreen;
class StreamWriter;
class VideoEncoder;

// Draws a frame when the display changed (at most max_fps a second) and repeats the
// picture after 100 ms without change, the way a phone's encoder repeats its last frame.
// Frames are encoded on a worker thread; at most two frames wait for the encoder and a
// few packets for the socket, otherwise drawing pauses until they drain.
class VideoStreamer : public QObject {
    Q_OBJECT
public:
    VideoStreamer(PhoneScreen &screen, std::shared_ptr<DaemonStream> stream,
                  const ServerOptions &options);
    ~VideoStreamer() override;

    // Writes the codec header (when codec meta is on) and starts sending frames.
    void start();
    // The codec header goes out at start(), no frame ever after (a stuck encoder).
    void holdFrames() { _held = true; }
    // The codec header start() writes instead of the true one (a fault for tests: 12 bytes).
    void setFaultyHeader(QByteArray header) { _faultyHeader = std::move(header); }
    // Sends a configuration packet that no decoder accepts (a fault for tests).
    void sendCorruptConfiguration();

    // The video size for a display size: scaled so that the longer side is at most
    // `maxSize` (0: no limit), each side rounded down to a multiple of 8.
    static QSize videoSize(QSize display, int maxSize);
    QSize currentSize() const { return _size; }

Q_SIGNALS:
    void failed(const QString &message);

private:
    void schedule();
    void produceFrame();
    void onConfigured(const QByteArray &parameterSets, QSize size);
    void onEncoded(const QByteArray &data, qint64 ptsUs, bool keyFrame);
    void sendPacket(quint64 header, const QByteArray &payload);

    QByteArray _faultyHeader;
    PhoneScreen &_screen;
    std::shared_ptr<DaemonStream> _stream;
    StreamWriter *_writer;
    ServerOptions _options;
    QThread _thread;
    VideoEncoder *_encoder;
    QTimer _timer;
    QElapsedTimer _clock;        // pts origin
    QElapsedTimer _sinceFrame;   // since the last frame was drawn
    QSize _size;
    bool _dirty = true;
    bool _held = false;
    int _pending = 0;            // frames handed to the encoder and not yet done
    quint32 _frameNumber = 0;
};

} // namespace vexmira::phonesim
