#include "mirror/audio/audio_player.h"

#include "mirror/mirror_log.h"
#include "mirror/mirror_session.h"

namespace vexmira::mirror::audio {

AudioPlayer::AudioPlayer(QObject *parent) : QObject(parent), _output(new AudioOutput)
{
    qRegisterMetaType<AudioStats>();
    qRegisterMetaType<OpusHead>();
    _thread.setObjectName(QStringLiteral("vexmira-audio"));
    _output->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _output, &QObject::deleteLater);
    connect(_output, &AudioOutput::statsChanged, this, [this](const AudioStats &stats) {
        _stats = stats;
        Q_EMIT statsChanged();
    });
    connect(_output, &AudioOutput::failed, this, [this](const QString &message) {
        qCWarning(lcMirror).noquote() << QStringLiteral("Sound stopped: ") + message;
        setPlaying(false);
        Q_EMIT failed(Error(message, ErrorKind::AudioFailed));
    });
    _thread.start();
}

AudioPlayer::~AudioPlayer()
{
    QMetaObject::invokeMethod(_output, &AudioOutput::stop, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

void AudioPlayer::attachSession(MirrorSession *session)
{
    connect(session, &MirrorSession::audioConfigured, this, &AudioPlayer::start);
    connect(session, &MirrorSession::audioPacketReceived, this, &AudioPlayer::write);
    connect(session, &MirrorSession::stopped, this, &AudioPlayer::stop);
}

void AudioPlayer::start(const OpusHead &head)
{
    setPlaying(true);
    QMetaObject::invokeMethod(_output, [output = _output, head] { output->start(head); }, Qt::QueuedConnection);
}

void AudioPlayer::write(const VideoPacket &packet)
{
    if (!_playing || packet.isConfiguration())
        return;
    QMetaObject::invokeMethod(_output, [output = _output, data = packet.data] { output->decode(data); },
                              Qt::QueuedConnection);
}

void AudioPlayer::stop()
{
    if (!_playing)
        return;
    setPlaying(false);
    QMetaObject::invokeMethod(_output, &AudioOutput::stop, Qt::QueuedConnection);
}

void AudioPlayer::setPlaying(bool playing)
{
    if (_playing == playing)
        return;
    _playing = playing;
    Q_EMIT playingChanged();
}

} // namespace vexmira::mirror::audio
