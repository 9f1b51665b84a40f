#include "mirror/audio/audio_player.h"

#include "mirror/mirror_log.h"
#include "mirror/mirror_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QPointer>

#ifdef VEXMIRA_SOUND_BUILT_IN
extern "C" vexmira::mirror::audio::SoundOutput *
vexmira_create_sound_output(vexmira::mirror::audio::SoundOutput::Callbacks callbacks);
#endif

namespace vexmira::mirror::audio {

namespace {

// The module's maker: from the module beside the program (the build's lib/vexmira, or the
// installed one), or from the program itself where it is built in. Null with `error` set when
// none is found.
CreateSoundOutput loadModule(QString &error)
{
#ifdef VEXMIRA_SOUND_BUILT_IN
    Q_UNUSED(error);
    return &vexmira_create_sound_output;
#else
    static CreateSoundOutput create = nullptr;
    if (create)
        return create;
    const QDir programDir(QCoreApplication::applicationDirPath());
    QStringList tried;
    for (const char *relative : {VEXMIRA_SOUND_MODULE_DIRS}) {
        const QString path = QDir::cleanPath(programDir.filePath(QString::fromUtf8(relative)) + "/" VEXMIRA_SOUND_MODULE_NAME);
        QLibrary library(path);
        if (!library.load()) {
            tried << library.errorString();
            continue;
        }
        create = reinterpret_cast<CreateSoundOutput>(library.resolve(CreateSoundOutputName));
        if (create)
            return create; // stays loaded for the program's life
        tried << path + ": no " + CreateSoundOutputName;
        library.unload();
    }
    error = QStringLiteral("Sound module not found (%1)").arg(tried.join(QStringLiteral("; ")));
    return nullptr;
#endif
}

} // namespace

AudioPlayer::AudioPlayer(QObject *parent) : QObject(parent)
{
    _thread.setObjectName(QStringLiteral("vexmira-audio"));
}

AudioPlayer::~AudioPlayer()
{
    if (!_output)
        return;
    QMetaObject::invokeMethod(_output->object(), [output = _output] { output->stop(); }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
}

bool AudioPlayer::ensureOutput()
{
    if (_output)
        return true;
    QString error;
    const CreateSoundOutput create = loadModule(error);
    if (!create) {
        fail(error);
        return false;
    }
    // The callbacks come from the audio thread; the figures and failures are taken on this one.
    QPointer<AudioPlayer> self(this);
    SoundOutput::Callbacks callbacks;
    callbacks.statsChanged = [self](const AudioStats &stats) {
        QMetaObject::invokeMethod(self, [self, stats] {
            if (!self)
                return;
            self->_stats = stats;
            Q_EMIT self->statsChanged();
        }, Qt::QueuedConnection);
    };
    callbacks.failed = [self](const QString &message) {
        QMetaObject::invokeMethod(self, [self, message] {
            if (self)
                self->fail(message);
        }, Qt::QueuedConnection);
    };
    _output = create(std::move(callbacks));
    QObject *object = _output->object();
    object->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, object, &QObject::deleteLater);
    _thread.start();
    return true;
}

void AudioPlayer::fail(const QString &message)
{
    qCWarning(lcMirror).noquote() << QStringLiteral("Sound stopped: ") + message;
    setPlaying(false);
    Q_EMIT failed(Error(message, ErrorKind::AudioFailed));
}

void AudioPlayer::attach(const SessionContext &context)
{
    detach();
    if (!context.session)
        return;
    _sessionConnections = {
        connect(context.session, &MirrorSession::audioConfigured, this, &AudioPlayer::start),
        connect(context.session, &MirrorSession::audioPacketReceived, this, &AudioPlayer::write),
    };
}

void AudioPlayer::detach()
{
    for (const QMetaObject::Connection &c : std::exchange(_sessionConnections, {}))
        disconnect(c);
    stop();
}

void AudioPlayer::start(const AudioFormat &format)
{
    if (!ensureOutput())
        return;
    setPlaying(true);
    QMetaObject::invokeMethod(_output->object(), [output = _output, format] { output->start(format); }, Qt::QueuedConnection);
}

void AudioPlayer::write(const VideoPacket &packet)
{
    if (!_playing || packet.isConfiguration())
        return;
    QMetaObject::invokeMethod(
        _output->object(),
        [output = _output, data = packet.data, pts = packet.pts, received = steadyMicroseconds()] {
            output->decode(data, pts, received);
        },
        Qt::QueuedConnection);
}

void AudioPlayer::stop()
{
    if (!_playing)
        return;
    setPlaying(false);
    QMetaObject::invokeMethod(_output->object(), [output = _output] { output->stop(); }, Qt::QueuedConnection);
}

void AudioPlayer::setPlaying(bool playing)
{
    if (_playing == playing)
        return;
    _playing = playing;
    Q_EMIT playingChanged();
}

} // namespace vexmira::mirror::audio
