#include "mirror/session_stats.h"

#include "mirror/mirror_session.h"
#include "mirror/video_stream_decoder.h"

namespace vexmira::mirror {

SessionStats::SessionStats(MirrorSession &session) : QObject(&session), _session(session)
{
    _clock.start();
}

SessionStats::~SessionStats()
{
    disconnectAll(_connections);
    disconnectAll(_decoderConnections);
}

void SessionStats::disconnectAll(QList<QMetaObject::Connection> &connections)
{
    for (const auto &c : std::as_const(connections))
        disconnect(c);
    connections.clear();
}

void SessionStats::setActive(bool active)
{
    disconnectAll(_connections);
    _stats.reset();
    _active = active;
    if (active) {
        MirrorSession *s = &_session;
        _connections << connect(s, &MirrorSession::videoPacketReceived, this,
                                [this](const VideoPacket &p) {
                                    _stats.packetReceived(now(), p.pts, p.data.size(), p.isConfiguration());
                                })
                     << connect(s, &MirrorSession::decoderWaited, this, [this] { _stats.waitedForDecoder(); })
                     << connect(s, &MirrorSession::canvasChanged, this, &SessionStats::followDecoder)
                     << connect(s, &MirrorSession::started, this, [this] { _stats.reset(); });
    }
    followDecoder();
}

void SessionStats::followDecoder()
{
    VideoStreamDecoder *decoder = _active ? _session.decoder() : nullptr;
    if (decoder == _decoder && !_decoderConnections.isEmpty())
        return;
    disconnectAll(_decoderConnections);
    _decoder = decoder;
    if (!decoder)
        return;
    _decoderConnections << connect(decoder, &VideoStreamDecoder::unitSubmitted, this,
                                   [this] { _stats.unitSubmitted(now()); })
                        << connect(decoder, &VideoStreamDecoder::frameDecoded, this, [this] { _stats.frameDecoded(); })
                        << connect(decoder, &VideoStreamDecoder::unitDecoded, this,
                                   [this](qint64 us) { _stats.unitDecoded(us); });
}

void SessionStats::windowFrameShown()
{
    if (_active)
        _stats.windowFrameShown(now());
}

VideoStats::Figures SessionStats::take()
{
    followDecoder(); // a new launch makes a new decoder
    return _stats.take(now());
}

} // namespace vexmira::mirror
