#include "capture_commands.h"

#include "adb/adb_device.h"
#include "core/error.h"
#include "core/termination_signals.h"
#include "mirror/mirror_session.h"
#include "mirror/server_file_resolver.h"
#include "mirror/recording/stream_recorder.h"
#include "mirror/video_stream_decoder.h"

#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QObject>
#include <QTimer>
#include <QCoro/QCoroSignal>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {

// How long a capture waits for the phone's first metadata or picture.
constexpr auto FirstDataTimeout = 30s;

// A stand-in video container for a session without a window.
class HeadlessContainer : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal width MEMBER _width CONSTANT)
    Q_PROPERTY(qreal height MEMBER _height CONSTANT)

private:
    qreal _width = 1920;
    qreal _height = 1920;
};

void fail(const QString &message)
{
    std::fprintf(stderr, "vexmira-adb: %s\n", qPrintable(message));
}

int usage()
{
    std::fprintf(stderr, "usage: vexmira-adb [-s SERIAL | -t HOST:PORT] record --seconds N FILE\n"
                         "       vexmira-adb [-s SERIAL | -t HOST:PORT] screenshot FILE\n");
    return 2;
}

// Writes the server download's progress to stderr, a line each tenth of the way (or each
// 64 KiB when the length is unknown).
void reportDownloads(vexmira::mirror::ServerFileResolver *files)
{
    auto reported = std::make_shared<qint64>(-1);
    QObject::connect(files, &vexmira::mirror::ServerFileResolver::progressChanged, files, [files, reported] {
        if (!files->downloading()) {
            *reported = -1;
            return;
        }
        const qint64 received = files->bytesReceived(), total = files->bytesTotal();
        if (received == 0)
            return;
        const qint64 step = total > 0 ? received * 10 / total : received / 65536;
        if (step == *reported)
            return;
        *reported = step;
        if (total > 0)
            std::fprintf(stderr, "vexmira-adb: downloading the server from %s: %d%% (%lld of %lld bytes)\n",
                         qPrintable(files->address()), int(received * 100 / total), qlonglong(received),
                         qlonglong(total));
        else
            std::fprintf(stderr, "vexmira-adb: downloading the server from %s: %lld bytes\n",
                         qPrintable(files->address()), qlonglong(received));
    });
}

// Starts a session on `device` in `session`; false (with a message) when the launch failed.
QCoro::Task<bool> launch(vexmira::mirror::MirrorSession &session, HeadlessContainer &container,
                         vexmira::adb::AdbDevice &device)
{
    reportDownloads(session.serverFiles());
    session.setRendererContainer(&container);
    vexmira::mirror::ServerClient *client = co_await session.start(&device);
    if (!client) {
        fail(QStringLiteral("the server could not be started"));
        co_return false;
    }
    co_return true;
}

QCoro::Task<int> record(vexmira::adb::AdbDevice &device, int seconds, QString file)
{
    vexmira::mirror::MirrorSession session;
    HeadlessContainer container;
    vexmira::recording::StreamRecorder recorder;
    QString startError;
    QObject::connect(&session, &vexmira::mirror::MirrorSession::videoMetadataReceived, &session,
                     [&](const vexmira::mirror::VideoStreamMetadata &metadata) {
                         recorder.setVideoMetadata(metadata);
                         try {
                             if (!recorder.running())
                                 recorder.start(file);
                         } catch (const std::exception &e) {
                             startError = vexmira::errorText(e);
                         }
                     });
    QString writeError; // the file refused a write: the recording ends with what it holds
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&session, &vexmira::mirror::MirrorSession::videoPacketReceived, &session,
                     [&](const vexmira::mirror::VideoPacket &packet) {
                         if (!writeError.isEmpty())
                             return;
                         try {
                             recorder.addVideoPacket(packet);
                         } catch (const std::exception &e) {
                             // else no metadata yet: nothing to record into
                             if (vexmira::errorKind(e) == vexmira::ErrorKind::RecordingFailed) {
                                 writeError = vexmira::errorText(e);
                                 end.start(0);
                             }
                         }
                     });
    const bool launched = co_await launch(session, container, device);
    if (!launched)
        co_return 1;
    if (!recorder.running() && startError.isEmpty())
        co_await qCoro(&session, &vexmira::mirror::MirrorSession::videoMetadataReceived, FirstDataTimeout);
    if (!recorder.running()) {
        fail(startError.isEmpty() ? QStringLiteral("no video from the phone") : startError);
        co_await session.stop();
        co_return 1;
    }
    // Ends early when the server does, or when the process is asked to end (SIGTERM, SIGINT,
    // SIGHUP): the file is finished under its name either way.
    if (session.running() && writeError.isEmpty()) {
        end.start(std::chrono::seconds(seconds));
        const auto endNow = [&end] { end.start(0); };
        vexmira::TerminationSignals termination;
        QObject::connect(&termination, &vexmira::TerminationSignals::received, &end, endNow);
        QObject::connect(&session, &vexmira::mirror::MirrorSession::stopped, &end, endNow);
        co_await qCoro(&end, &QTimer::timeout);
    }
    int status = 0;
    try {
        recorder.stop();
    } catch (const std::exception &e) {
        if (writeError.isEmpty())
            writeError = vexmira::errorText(e);
    }
    // A file without a single frame plays nothing: it is not left behind.
    if (recorder.blocksOnDisk() == 0) {
        QFile::remove(file);
        fail(writeError.isEmpty() ? QStringLiteral("no frame was recorded; %1 was not kept").arg(file)
                                  : QStringLiteral("%1; %2 was not kept").arg(writeError, file));
        status = 1;
    } else if (!writeError.isEmpty()) {
        fail(QStringLiteral("%1; %2 holds what was written before").arg(writeError, file));
        status = 1;
    }
    co_await session.stop();
    co_return status;
}

QCoro::Task<int> screenshot(vexmira::adb::AdbDevice &device, QString file)
{
    vexmira::mirror::MirrorSession session;
    HeadlessContainer container;
    const bool launched = co_await launch(session, container, device);
    if (!launched)
        co_return 1;
    QImage picture = session.currentPicture();
    if (picture.isNull() && session.decoder()) {
        auto frame = co_await qCoro(session.decoder(), &vexmira::mirror::VideoStreamDecoder::frameDecoded,
                                    FirstDataTimeout);
        if (frame)
            picture = session.currentPicture();
    }
    int status = 0;
    if (picture.isNull()) {
        fail(QStringLiteral("no picture from the phone"));
        status = 1;
    } else {
        // Written beside the file and renamed over it once whole: a failed write leaves no
        // empty or partial picture behind (QSaveFile removes its temporary file).
        QSaveFile out(file);
        errno = 0;
        if (!out.open(QIODevice::WriteOnly) || !picture.save(&out, "PNG") || !out.commit()) {
            // A write the system cut short (a full disk) leaves Qt's "Unknown error".
            const QString reason = errno != 0 ? qt_error_string(errno) : out.errorString();
            fail(QStringLiteral("cannot write %1: %2").arg(file, reason));
            status = 1;
        }
    }
    co_await session.stop();
    co_return status;
}

} // namespace

void setCaptureServerFile(const QString &path)
{
    vexmira::mirror::ServerFile::setUserFile(path);
}

QCoro::Task<int> runCaptureCommand(vexmira::adb::AdbDevice &device, const QStringList &args)
{
    try {
        if (args.size() == 4 && args[0] == QLatin1String("record") && args[1] == QLatin1String("--seconds")) {
            bool ok = false;
            const int seconds = args[2].toInt(&ok);
            if (!ok || seconds <= 0 || seconds > 24 * 3600)
                co_return usage();
            const int status = co_await record(device, seconds, args[3]);
            co_return status;
        }
        if (args.size() == 2 && args[0] == QLatin1String("screenshot")) {
            const int status = co_await screenshot(device, args[1]);
            co_return status;
        }
    } catch (const std::exception &e) {
        fail(vexmira::errorText(e));
        co_return 1;
    }
    co_return usage();
}

#include "capture_commands.moc"
