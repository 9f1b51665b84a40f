#include "mirror/video_stream_decoder.h"

#include "core/error.h"
#include "mirror/frame_decoder_worker.h"

#include <QThread>

#include <algorithm>
#include <utility>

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
    connect(_worker, &FrameDecoderWorker::batchDone, this, &VideoStreamDecoder::onBatchDone,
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
    _backlog.clear();
    _heldConfiguration.clear();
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
    // Held units belong to the stream before this configuration: nobody will see them.
    _backlog.clear();
    _heldConfiguration.clear();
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
    QByteArray configuration;
    if (_pendingConfiguration) {
        configuration = *std::exchange(_pendingConfiguration, std::nullopt);
        unit = configuration + packet.data;
    }
    if (!_pictureWanted) {
        hold(std::move(unit), configuration);
        return;
    }
    Q_EMIT unitSubmitted(unit);
    ++_unitsInFlight;
    QMetaObject::invokeMethod(
        _worker, [worker = _worker, unit] { worker->decode(unit); }, Qt::QueuedConnection);
}

void VideoStreamDecoder::hold(QByteArray unit, const QByteArray &configuration)
{
    if (FrameDecoderWorker::hasKeyFrame(unit)) {
        // The pictures before a key frame are never needed again; parameter sets that came
        // with them still are.
        if (configuration.isEmpty() && !_heldConfiguration.isEmpty())
            unit.prepend(_heldConfiguration);
        _backlog.clear();
    }
    if (!configuration.isEmpty())
        _heldConfiguration = configuration;
    _backlog.append(std::move(unit));
    const qint64 cost = std::max<qint64>(_unitCostUs, 1);
    if (_backlog.size() >= MaxBacklogUnits || _backlog.size() * cost >= BacklogBudgetUs)
        submitHeld();
}

void VideoStreamDecoder::submitHeld()
{
    if (_backlog.isEmpty())
        return;
    const QList<QByteArray> units = std::exchange(_backlog, {});
    _heldConfiguration.clear();
    Q_EMIT unitSubmitted(units.last());
    ++_unitsInFlight;
    QMetaObject::invokeMethod(
        _worker, [worker = _worker, units] { worker->decodeQuietly(units); }, Qt::QueuedConnection);
}

void VideoStreamDecoder::setPictureWanted(bool wanted)
{
    if (wanted == _pictureWanted)
        return;
    _pictureWanted = wanted;
    if (wanted && !_closed)
        submitHeld();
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
    _unitCostUs = _unitCostUs == 0 ? decodeUs : (_unitCostUs * 7 + decodeUs) / 8;
    Q_EMIT unitDecoded(decodeUs);
    if (_closed) // a listener may have disposed of it
        return;
    _room.wakeAll();
}

void VideoStreamDecoder::onBatchDone(qint64 decodeUs, int units, int framesDropped)
{
    if (_closed)
        return;
    _framesDecoded += quint64(framesDropped);
    onUnitDone(decodeUs / std::max(units, 1));
}

void VideoStreamDecoder::onFailure(const QString &message)
{
    if (_closed)
        return;
    dispose();
    Q_EMIT failed(message);
}

} // namespace vexmira::mirror
