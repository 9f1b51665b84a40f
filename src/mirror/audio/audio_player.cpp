#include "mirror/audio/audio_player.h"

#include "core/async/thread_notifier.h"
#include "mirror/audio_stream_reader.h"
#include "mirror/mirror_log.h"
#include "mirror/mirror_session.h"
#include "mirror/server_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLibrary>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <mutex>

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

struct AudioPlayer::Mailbox {
    struct Item {
        QByteArray data;
        quint64 pts = 0;
        qint64 receivedUs = 0;
    };
    std::mutex mutex;
    std::deque<Item> items;

    void post(const VideoPacket &packet, qint64 receivedUs, async::ThreadNotifier *toAudio)
    {
        {
            std::lock_guard lock(mutex);
            items.push_back({packet.data, packet.pts, receivedUs});
        }
        toAudio->notify();
    }
};

AudioPlayer::AudioPlayer(QObject *parent) : QObject(parent)
{
    _thread.setObjectName(QStringLiteral("vexmira-audio"));
#ifdef VEXMIRA_DEVELOPMENT
    // For the sound path's benchmark: a main thread that is busy N ms of every second (a page
    // being built, a file dropped), which the sound must not notice.
    const int busyMs = qEnvironmentVariableIntValue("VEXMIRA_DEV_BUSY_MAIN_MS");
    if (busyMs > 0) {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [busyMs] {
            const QDeadlineTimer busy(busyMs, Qt::PreciseTimer);
            while (!busy.hasExpired()) {
            }
        });
        timer->start(1000);
    }
#endif
}

AudioPlayer::~AudioPlayer()
{
    releaseReader();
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
    _mailbox = std::make_shared<Mailbox>();
    _toAudio = new async::ThreadNotifier([mailbox = _mailbox, output = _output] {
        std::deque<Mailbox::Item> items;
        {
            std::lock_guard lock(mailbox->mutex);
            items = std::exchange(mailbox->items, {});
        }
        for (const Mailbox::Item &item : items)
            output->decode(item.data, item.pts, item.receivedUs);
    });
    _toAudio->moveToThread(&_thread);
    connect(&_thread, &QThread::finished, _toAudio, &QObject::deleteLater);
    _thread.start();
    return true;
}

void AudioPlayer::fail(const QString &message)
{
    qCWarning(lcMirror).noquote() << QStringLiteral("Sound stopped: ") + message;
    releaseReader();
    setPlaying(false);
    Q_EMIT failed(Error(message, ErrorKind::AudioFailed));
}

void AudioPlayer::attach(const SessionContext &context)
{
    detach();
    if (!context.session)
        return;
    if (context.client)
        _launchReader = context.client->audioStream();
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
    _launchReader.reset();
}

void AudioPlayer::start(const AudioFormat &format)
{
    if (!ensureOutput())
        return;
    releaseReader();
    setPlaying(true);
    QMetaObject::invokeMethod(_output->object(), [output = _output, format] { output->start(format); }, Qt::QueuedConnection);
    _fedByReader = takePacketsFromReader();
}

bool AudioPlayer::takePacketsFromReader()
{
    const std::shared_ptr<AudioStreamReader> reader = _launchReader.lock();
    if (!reader)
        return false;
    // The mailbox's notifier lives until this player goes, which first takes the sink back
    // (under the reader's lock, so no call is under way once that returns).
    reader->setPacketSink([mailbox = _mailbox, toAudio = _toAudio](const VideoPacket &packet, qint64 receivedUs) {
        mailbox->post(packet, receivedUs, toAudio);
    });
    _reader = reader;
    return true;
}

void AudioPlayer::releaseReader()
{
    if (std::shared_ptr<AudioStreamReader> reader = _reader.lock())
        reader->setPacketSink(nullptr);
    _reader.reset();
    _fedByReader = false;
}

void AudioPlayer::write(const VideoPacket &packet)
{
    if (!_playing || _fedByReader || packet.isConfiguration())
        return;
    _mailbox->post(packet, steadyMicroseconds(), _toAudio);
}

void AudioPlayer::stop()
{
    if (!_playing)
        return;
    releaseReader();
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
