#include "video_streamer.h"

#include "daemon_stream.h"
#include "event_log.h"
#include "frame_stamp.h"
#include "phone_screen.h"
#include "stream_writer.h"
#include "video_encoder.h"

#include <QtEndian>

namespace vexmira::phonesim {

namespace {
constexpr int RepeatAfterMs = 100;
constexpr int MaxPendingFrames = 2;
constexpr int MaxBacklog = 6;
constexpr quint64 ConfigFlag = quint64(1) << 63;
constexpr quint64 KeyFrameFlag = quint64(1) << 62;
} // namespace

VideoStreamer::VideoStreamer(PhoneScreen &screen, std::shared_ptr<DaemonStream> stream,
                             const ServerOptions &options)
    : _screen(screen), _stream(stream), _writer(new StreamWriter(stream)), _options(options),
      _encoder(new VideoEncoder(options.videoBitRate, options.maxFps))
{
    _writer->setParent(this);
    _encoder->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _encoder, &QObject::deleteLater);
    connect(_encoder, &VideoEncoder::configured, this, &VideoStreamer::onConfigured);
    connect(_encoder, &VideoEncoder::encoded, this, &VideoStreamer::onEncoded);
    connect(_encoder, &VideoEncoder::failed, this, &VideoStreamer::failed);
    connect(_encoder, &VideoEncoder::done, this, [this] {
        --_pending;
        schedule();
    });
    connect(_writer, &StreamWriter::drained, this, &VideoStreamer::schedule);
    connect(&_screen, &PhoneScreen::changed, this, [this] {
        _dirty = true;
        schedule();
    });
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &VideoStreamer::produceFrame);
    _thread.setObjectName(QStringLiteral("phonesim-encoder"));
    _thread.start();
}

VideoStreamer::~VideoStreamer()
{
    _timer.stop();
    QMetaObject::invokeMethod(_encoder, &VideoEncoder::shutdown, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

QSize VideoStreamer::videoSize(QSize display, int maxSize)
{
    int w = display.width(), h = display.height();
    if (maxSize > 0 && std::max(w, h) > maxSize) {
        if (w >= h) {
            h = int(qint64(h) * maxSize / w);
            w = maxSize;
        } else {
            w = int(qint64(w) * maxSize / h);
            h = maxSize;
        }
    }
    return QSize(std::max(8, w & ~7), std::max(8, h & ~7));
}

void VideoStreamer::start()
{
    _size = videoSize(_screen.size(), _options.maxSize);
    if (_options.sendCodecMeta) {
        QByteArray header(12, Qt::Uninitialized);
        qToBigEndian<quint32>(0x68323634, header.data()); // "h264"
        qToBigEndian<quint32>(quint32(_size.width()), header.data() + 4);
        qToBigEndian<quint32>(quint32(_size.height()), header.data() + 8);
        _writer->post(_faultyHeader.isEmpty() ? header : _faultyHeader);
    }
    _clock.start();
    _dirty = true;
    schedule();
}

void VideoStreamer::schedule()
{
    if (!_clock.isValid() || _stream->isClosed() || _held)
        return;
    if (_pending >= MaxPendingFrames || _writer->backlog() >= MaxBacklog)
        return; // done() or drained() calls again
    const int minInterval = _options.maxFps > 0 ? 1000 / _options.maxFps : 5;
    const qint64 since = _sinceFrame.isValid() ? _sinceFrame.elapsed() : RepeatAfterMs;
    const qint64 wait = (_dirty ? minInterval : RepeatAfterMs) - since;
    const int delay = int(std::max<qint64>(0, wait));
    if (!_timer.isActive() || _timer.remainingTime() > delay)
        _timer.start(delay);
}

void VideoStreamer::produceFrame()
{
    if (_stream->isClosed() || _pending >= MaxPendingFrames || _writer->backlog() >= MaxBacklog)
        return;
    _size = videoSize(_screen.size(), _options.maxSize);
    QImage image = _screen.render(_size);
    FrameStamp stamp{_frameNumber++, quint32(monotonicMs()), _screen.inputSequence()};
    stamp.drawInto(image);
    _dirty = false;
    _sinceFrame.start();
    ++_pending;
    const qint64 pts = _clock.nsecsElapsed() / 1000;
    QMetaObject::invokeMethod(_encoder, [encoder = _encoder, image, pts] { encoder->encode(image, pts); },
                              Qt::QueuedConnection);
    schedule();
}

void VideoStreamer::sendPacket(quint64 header, const QByteArray &payload)
{
    if (!_options.sendFrameMeta) {
        _writer->post(payload);
        return;
    }
    QByteArray out(12, Qt::Uninitialized);
    qToBigEndian<quint64>(header, out.data());
    qToBigEndian<quint32>(quint32(payload.size()), out.data() + 8);
    _writer->post(out + payload);
}

void VideoStreamer::sendCorruptConfiguration()
{
    // A start code and an SPS header followed by bytes no parameter set can hold.
    sendPacket(ConfigFlag, QByteArray("\x00\x00\x00\x01\x67", 5) + QByteArray(8, '\xff'));
}

void VideoStreamer::onConfigured(const QByteArray &parameterSets, QSize)
{
    sendPacket(ConfigFlag, parameterSets);
}

void VideoStreamer::onEncoded(const QByteArray &data, qint64 ptsUs, bool keyFrame)
{
    const quint64 pts = quint64(std::max<qint64>(0, ptsUs)) & ~(ConfigFlag | KeyFrameFlag);
    sendPacket(pts | (keyFrame ? KeyFrameFlag : 0), data);
}

} // namespace vexmira::phonesim
