#include "mirror/video_stream_decoder.h"

#include "core/error.h"
#include "mirror/frame_decoder_worker.h"

#include <QThread>

namespace vexmira::mirror {

VideoStreamDecoder::VideoStreamDecoder(QObject *parent)
    : QObject(parent), _thread(new QThread), _worker(new FrameDecoderWorker)
{
    _thread->setObjectName(QStringLiteral("vexmira-decoder"));
    _worker->moveToThread(_thread);
    connect(_worker, &FrameDecoderWorker::frameReady, this, &VideoStreamDecoder::onFrame,
            Qt::QueuedConnection);
    connect(_worker, &FrameDecoderWorker::failed, this, &VideoStreamDecoder::onFailure,
            Qt::QueuedConnection);
    // Queued behind the unit's frames, so it arrives once they have all been handed out.
    connect(_worker, &FrameDecoderWorker::unitDone, this, &VideoStreamDecoder::onUnitDone,
            Qt::QueuedConnection);
    _thread->start();
}

VideoStreamDecoder::~VideoStreamDecoder()
{
    dispose();
}

void VideoStreamDecoder::dispose()
{
    if (!_thread)
        return;
    _closed = true;
    _pendingConfiguration.reset();
    // Units still queued for the worker are dropped with it; the current one finishes first.
    _thread->quit();
    _thread->wait();
    delete _worker;
    _worker = nullptr;
    delete _thread;
    _thread = nullptr;
    _unitsInFlight = 0;
    // Last: a waiting writer resumes here and may run anything, dispose() included.
    _room.wakeAll();
}

void VideoStreamDecoder::failWith(const QString &message)
{
    dispose();
    throw Error(message, ErrorKind::DecoderFailed);
}

void VideoStreamDecoder::write(const VideoPacket &packet)
{
    if (_closed)
        throw Error(QStringLiteral("Decoder is closed"));
    if (packet.isConfiguration())
        configure(packet);
    else
        submit(packet);
}

void VideoStreamDecoder::configure(const VideoPacket &packet)
{
    H264Configuration configuration;
    try {
        configuration = H264Configuration::parse(packet.data);
    } catch (const Error &e) {
        failWith(e.message());
    }
    _pendingConfiguration = packet.data;
    _codecString = configuration.codecString();
    setFrameSize(QSize(int(configuration.croppedWidth), int(configuration.croppedHeight)));
    _configured = true;
    QMetaObject::invokeMethod(_worker, &FrameDecoderWorker::configure, Qt::QueuedConnection);
}

void VideoStreamDecoder::submit(const VideoPacket &packet)
{
    if (!_configured)
        failWith(QStringLiteral("Decoder is not configured"));
    QByteArray unit = packet.data;
    if (_pendingConfiguration) {
        unit = *_pendingConfiguration + packet.data;
        _pendingConfiguration.reset();
    }
    Q_EMIT unitSubmitted(unit);
    ++_unitsInFlight;
    QMetaObject::invokeMethod(
        _worker, [worker = _worker, unit] { worker->decode(unit); }, Qt::QueuedConnection);
}

void VideoStreamDecoder::setFrameSize(QSize size)
{
    if (size == _frameSize)
        return;
    _frameSize = size;
    Q_EMIT frameSizeChanged(size);
}

void VideoStreamDecoder::onFrame(const VideoFrame &frame)
{
    if (_closed)
        return;
    ++_framesDecoded;
    _currentFrame = frame;
    setFrameSize(frame.size());
    Q_EMIT frameDecoded(frame);
}

void VideoStreamDecoder::onUnitDone(qint64 decodeUs)
{
    if (_closed || _unitsInFlight == 0)
        return;
    --_unitsInFlight;
    Q_EMIT unitDecoded(decodeUs);
    if (_closed) // a listener may have disposed of it
        return;
    _room.wakeAll();
}

void VideoStreamDecoder::onFailure(const QString &message)
{
    if (_closed)
        return;
    dispose();
    Q_EMIT failed(message);
}

} // namespace vexmira::mirror
