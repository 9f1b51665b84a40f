// Helper of bench/video_path.sh (not a test). Both modes show the video in a real window (the
// program's video surface in a Qt Quick window), so each frame's upload and draw count.
//
//   mirror_video_path_bench live HOST:PORT SECONDS CLIP_OUT
//     Mirrors the simulated phone at HOST:PORT over ADB/TCP with a MirrorSession for SECONDS
//     (after the first frame) and writes the H.264 it received to CLIP_OUT. Each frame's
//     number is read from the stamp the phone draws into it; frame N belongs to the N-th
//     data packet, so its latency runs from the moment that packet's last byte was read off
//     the socket to the moment the frame was handed to the surface. Prints one line:
//     "frames seconds fps median_ms p95_ms phone_median_ms phone_p95_ms cpu_ms_per_frame
//      rss_kb peak_rss_kb mbit_per_s" (phone_*: from the phone drawing the frame to presenting
//      it; mbit_per_s: the stream's bytes read while measuring).
//
//   mirror_video_path_bench live HOST:PORT SECONDS CLIP_OUT overlay
//     The same, with the program's stats overlay over the video, following the session as in
//     the program. A second line compares the overlay's figures, averaged over the whole
//     seconds it took while measuring, with the bench's own count of the same stream:
//     "overlay_received_fps overlay_shown_fps overlay_mbit_per_s overlay_latency_ms
//      overlay_decode_ms overlay_seconds received_fps shown_fps mbit_per_s
//      phone_to_screen_ms phone_to_screen_less_fastest_transit_ms" (shown: window frames that
//     put a new picture on screen; phone_to_screen: mean, from the phone drawing the newest
//     frame on screen to the swap that showed it; the overlay cannot know the phone's clock
//     and counts from the timestamp as if it had come over at the fastest transit seen).
//
//   mirror_video_path_bench hidden HOST:PORT SECONDS
//     For bench/hidden.sh: see Hidden below.
//
//   mirror_video_path_bench clip CLIP [FPS]
//     Decodes an Annex B clip as fast as the path takes it and presents every frame: a frame
//     counts once the window has drawn it and swapped. Decoding runs ahead of presenting by
//     at most two frames, as the session's back-pressure would hold it. Prints
//     "frames seconds fps", then a second line with the CPU time per frame in ms while the
//     clock ran, split by thread: "decode render raster rest" (see threadCpuMs()), then the
//     render thread's own CPU time per frame in ms by stage: "sync record driver" (see
//     Window).
//     With FPS, the packets are fed as a phone sends them instead: packet N at N / FPS s
//     after the first (later when the path holds it back), each decoded as it comes.
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/tcp/tcp_link.h"
#include "core/async/wait_queue.h"
#include "core/error.h"
#include "core/thread_cpu_clock.h"
#include "mirror/annex_b.h"
#include "mirror/mirror_session.h"
#include "mirror/server_file.h"
#include "mirror/surface/video_surface.h"
#include "mirror/video_stream_decoder.h"
#include "phonesim/frame_stamp.h"
#ifdef VEXMIRA_BENCH_OVERLAY // in builds with the interface
#include "ui/device/stats_overlay.h"
#endif

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <optional>

using namespace vexmira;
using namespace vexmira::mirror;

namespace {

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time (user + system, ms) of this process's threads so far, summed by the kind of work:
// decoding (the decoder thread), the scene graph's render thread (sync, texture uploads,
// handing the draw to the driver, swap), the software rasteriser's threads (Mesa llvmpipe:
// drawing), and the rest (the main thread: hand-over, the clip's parsing, event handling).
struct ThreadCpu {
    double decode = 0, render = 0, raster = 0, rest = 0;
};

ThreadCpu threadCpuMs()
{
    ThreadCpu out;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QByteArray name = stat.mid(open + 1, close - open - 1);
        // Fields after the name: state is field 3, utime 14, stime 15.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const double ms = (fields[11].toDouble() + fields[12].toDouble()) * msPerTick;
        if (name.startsWith("vexmira-decoder"))
            out.decode += ms;
        else if (name.startsWith("QSGRenderThread"))
            out.render += ms;
        else if (name.startsWith("llvmpipe"))
            out.raster += ms;
        else
            out.rest += ms;
    }
    return out;
}

long currentRssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// CLOCK_MONOTONIC in ms, the clock of the phone's stamp (same machine).
double monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(QList<double> v, int p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min<qsizetype>(v.size() - 1, v.size() * p / 100)];
}

// The packets a server would send for a clip: the parameter sets as a configuration packet
// ahead of the first frame after them, then one data packet per picture.
QList<VideoPacket> packetsOf(const QByteArray &bytes)
{
    const QByteArray startCode("\0\0\0\1", 4);
    QList<VideoPacket> out;
    QByteArray configuration, pending;
    for (QByteArrayView unit : annexb::splitNalUnits(bytes)) {
        const int type = uchar(unit[0]) & 0x1f;
        const QByteArray nal = startCode + unit.toByteArray();
        if (type == 7 || type == 8) {
            configuration += nal;
        } else if (type == 1 || type == 5) {
            if (!configuration.isEmpty())
                out.append({VideoPacket::Type::Configuration, 0, std::nullopt, configuration});
            configuration.clear();
            out.append({VideoPacket::Type::Data, 0, std::nullopt, pending + nal});
            pending.clear();
        } else {
            pending += nal;
        }
    }
    return out;
}

// A window of the program's size with a video container filling it. Counts the frames the
// surface was given that the window has drawn and put on screen.
struct Window {
    QQuickWindow window;
    QQuickItem container;
    VideoSurface *surface = nullptr;
    std::atomic<quint64> synced = 0; // frames shown as of the last scene graph sync
    quint64 presented = 0;
    async::WaitQueue swapped; // a swap put a new frame on screen
    // The render thread's own CPU time (ThreadCpuClock), us, in the stages of its frames: the
    // sync (the items' nodes, the surface's planes handed over), the scene graph preparing and
    // recording the frame, and the driver running it (QRhi::endFrame: with OpenGL the texture
    // uploads, the draw calls and the swap, all of it Mesa's under llvmpipe).
    std::atomic<qint64> syncUs = 0, recordUs = 0, driverUs = 0;
    std::optional<ThreadCpuClock> stage; // render thread

    Window()
    {
        window.resize(406, 906);
        container.setParentItem(window.contentItem());
        container.setSize(window.size());
        const auto begin = [this] { stage.emplace(); };
        const auto end = [this](std::atomic<qint64> *into) {
            if (stage)
                *into += stage->elapsedUs();
            stage.reset();
        };
        QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, begin, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::beforeRendering, &window, begin, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::afterRendering, &window, [this, begin, end] {
            end(&recordUs);
            begin();
        }, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::afterFrameEnd, &window, [this, end] { end(&driverUs); },
                         Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [this, end] {
            end(&syncUs);
            synced = surface ? surface->framesShown() : 0;
        }, Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            if (synced > presented) {
                presented = synced;
                swapped.wakeAll();
            }
        }, Qt::QueuedConnection);
        window.show();
    }
    bool idle() const { return !surface || presented == surface->framesShown(); }
};

struct ClipRun {
    Window view;
    VideoStreamDecoder decoder;
    QList<VideoFrame> waiting; // decoded, not yet given to the surface
    qsizetype expected = 0;

    ClipRun()
    {
        view.surface = new VideoSurface(&view.container);
        QObject::connect(&decoder, &VideoStreamDecoder::frameDecoded, [this](const VideoFrame &f) {
            waiting.append(f);
            presentNext();
        });
        QObject::connect(&decoder, &VideoStreamDecoder::frameSizeChanged, [this](QSize size) {
            view.surface->setPixelSize(size);
            view.surface->applyLayout(VideoLayout::place(view.container.size(), size));
        });
        QObject::connect(&view.window, &QQuickWindow::frameSwapped, &view.window, [this] {
            presentNext();
            if (qsizetype(view.presented) == expected)
                QCoreApplication::quit();
        }, Qt::QueuedConnection);
        QObject::connect(&decoder, &VideoStreamDecoder::failed, [](const QString &m) {
            std::fprintf(stderr, "decoder failed: %s\n", qPrintable(m));
            QCoreApplication::exit(1);
        });
    }

    void presentNext()
    {
        if (!waiting.isEmpty() && view.idle())
            view.surface->showFrame(waiting.takeFirst());
    }

    QCoro::Task<void> feed(QList<VideoPacket> packets, double fps)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 n = 0;
        for (const VideoPacket &p : packets) {
            if (fps > 0 && !p.isConfiguration()) {
                const auto due = qint64(double(n++) * 1e9 / fps);
                if (const qint64 early = due - clock.nsecsElapsed(); early > 0)
                    co_await QCoro::sleepFor(std::chrono::nanoseconds(early));
            }
            decoder.write(p);
            for (;;) {
                if (!decoder.hasRoom())
                    co_await decoder.waitForRoom();
                else if (waiting.size() >= 2)
                    co_await view.swapped.wait();
                else
                    break;
            }
        }
    }
};

int runClip(const QString &path, double fps)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QList<VideoPacket> packets = packetsOf(f.readAll());
    ClipRun run;
    run.expected = std::count_if(packets.begin(), packets.end(),
                                 [](const VideoPacket &p) { return !p.isConfiguration(); });
    // Exposed and drawn once before the clock starts.
    while (!run.view.window.isExposed())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const ThreadCpu cpuBefore = threadCpuMs();
    const qint64 stagesBefore[3] = {run.view.syncUs, run.view.recordUs, run.view.driverUs};
    QElapsedTimer clock;
    clock.start();
    run.feed(packets, fps);
    if (QCoreApplication::exec() != 0)
        return 1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    const auto frames = static_cast<long long>(run.view.presented);
    std::printf("%lld %.3f %.1f\n", frames, seconds, frames / seconds);
    const ThreadCpu cpu = threadCpuMs();
    const double n = double(std::max<long long>(frames, 1));
    std::printf("%.2f %.2f %.2f %.2f\n", (cpu.decode - cpuBefore.decode) / n,
                (cpu.render - cpuBefore.render) / n, (cpu.raster - cpuBefore.raster) / n,
                (cpu.rest - cpuBefore.rest) / n);
    std::printf("%.3f %.3f %.3f\n", double(run.view.syncUs - stagesBefore[0]) / 1e3 / n,
                double(run.view.recordUs - stagesBefore[1]) / 1e3 / n,
                double(run.view.driverUs - stagesBefore[2]) / 1e3 / n);
    return 0;
}

struct Live {
    QString address;
    double seconds = 10;
    QString clipPath;
    int status = 1;

    MirrorSession session;
    Window view;
    std::shared_ptr<adb::AdbDevice> device;
    QFile clip;
    QElapsedTimer clock;
    QList<double> arrivals;     // ms on `clock`, per data packet in order
    QList<double> arrivalsMonotonic; // the same on CLOCK_MONOTONIC
    QList<double> latencies;    // packet read -> presented, ms
    QList<double> phoneLatencies; // phone drew it -> presented, ms
    int frames = 0;
    int unreadable = 0;
    qint64 bytesWhileMeasuring = 0;
    int packetsWhileMeasuring = 0;

    // With the overlay.
#ifdef VEXMIRA_BENCH_OVERLAY
    std::unique_ptr<ui::StatsOverlay> overlay;
#else
    std::unique_ptr<QQuickItem> overlay;
#endif
    int firstOverlayInterval = 0; // the first that began after measuring did
    QList<QVariantMap> overlayFigures;
    QHash<quint64, double> drawnMs;  // the phone's stamp time of each frame given to the surface
    quint64 shownSeen = 0;           // frames given to the surface up to the last swap seen
    int newPictures = 0;             // swaps that showed a new picture while measuring
    QList<double> phoneToScreen;     // ms, the newest frame's stamp to its swap
    std::optional<double> fastestTransitMs; // min over packets: read off the socket - drawn
    bool measuring = false;
    double measureStartMs = 0;
    double cpuStart = 0;
    long rssWhileMirroring = 0;

    QCoro::Task<void> run()
    {
        try {
            QTemporaryDir keys;
            adb::AdbKeyStore store(keys.filePath(QStringLiteral("adbkey")));
            std::shared_ptr<adb::TcpLink> link = co_await adb::TcpLink::connectTo(address);
            std::unique_ptr<adb::AdbConnection> connection = co_await adb::authenticate(link, store);
            device = std::make_shared<adb::AdbDevice>(std::move(connection));
            // The simulated phone runs any file as its server: without the official one, a
            // stand-in does.
            if (!ServerFile::isBundled())
                session.setServerFile(QByteArray("Vexmira benchmark stand-in for the mirroring server\n"));
            session.setRendererContainer(&view.container);
#ifdef VEXMIRA_BENCH_OVERLAY
            if (overlay) {
                overlay->setParentItem(view.window.contentItem());
                overlay->setSession(&session);
                QObject::connect(&overlay->figures(), &ui::StatsFigures::changed, [this] {
                    const ui::StatsFigures &f = overlay->figures();
                    if (measuring && f.shown() && f.intervals() >= firstOverlayInterval)
                        overlayFigures << f.figures();
                });
            }
#endif
            watch();
            ServerClient *client = co_await session.start(device.get());
            if (!client)
                throw Error(QStringLiteral("the session did not start"));
            // Until the first frame is in, then for `seconds`.
            while (frames == 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            measuring = true;
#ifdef VEXMIRA_BENCH_OVERLAY
            if (overlay)
                firstOverlayInterval = overlay->figures().intervals() + 2;
#endif
            measureStartMs = clock.nsecsElapsed() / 1e6;
            cpuStart = cpuMs();
            co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(seconds * 1000)));
            rssWhileMirroring = currentRssKb();
            measuring = false;
            status = 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "live: %s\n", e.what());
        }
        QCoreApplication::exit(status);
    }

    void watch()
    {
        clock.start();
        QObject::connect(&session, &MirrorSession::videoPacketReceived, [this](const VideoPacket &p) {
            clip.write(p.data);
            if (measuring)
                bytesWhileMeasuring += p.data.size();
            if (!p.isConfiguration()) {
                arrivals.append(clock.nsecsElapsed() / 1e6);
                arrivalsMonotonic.append(monotonicMs());
                packetsWhileMeasuring += measuring ? 1 : 0;
            }
        });
        if (overlay) {
            view.surface = qobject_cast<VideoSurface *>(session.canvasObject());
            QObject::connect(&view.window, &QQuickWindow::frameSwapped, &view.window, [this] {
                const quint64 synced = view.synced;
                if (synced <= shownSeen)
                    return;
                shownSeen = synced;
                if (!measuring)
                    return;
                ++newPictures;
                if (const auto drawn = drawnMs.constFind(synced); drawn != drawnMs.cend())
                    phoneToScreen.append(double(quint32(quint64(monotonicMs()) - quint64(*drawn))));
            }, Qt::QueuedConnection);
        }
        auto *surface = session.canvasObject();
        // Connected after the session's own connection, so the surface has the frame by now.
        QObject::connect(session.decoder(), &VideoStreamDecoder::frameDecoded, surface, [this](const VideoFrame &frame) {
            const double now = clock.nsecsElapsed() / 1e6;
            const double phoneNow = monotonicMs();
            ++frames;
            if (!measuring)
                return;
            const auto stamp = phonesim::FrameStamp::read(frame.planeData(0), frame.size().width(),
                                                          frame.size().height(), frame.planeStride(0), 1);
            if (!stamp || stamp->frameNumber >= quint32(arrivals.size())) {
                ++unreadable;
                return;
            }
            latencies.append(now - arrivals[stamp->frameNumber]);
            phoneLatencies.append(double(quint32(quint64(phoneNow) - stamp->timeMs)));
            if (overlay) {
                drawnMs.insert(view.surface ? view.surface->framesShown() : 0, double(stamp->timeMs));
                const double transit = double(quint32(quint64(arrivalsMonotonic[stamp->frameNumber]) - stamp->timeMs));
                fastestTransitMs = std::min(fastestTransitMs.value_or(transit), transit);
            }
            measuredFrames++;
        });
    }
    int measuredFrames = 0;
};

// Mirrors the simulated phone and takes the process's CPU time in phases of `seconds`: shown,
// hidden (as closing to the tray does), shown, minimised (needs a window manager), shown.
// Prints "shown hidden minimised" in CPU ms per second (the shown phases together), then
// "shown_fps hidden_fps minimised_fps" (frames decoded per second in each), then
// "back_hidden_ms back_minimised_ms": from asking to show the window again to the swap of the
// first window frame showing the newest picture the phone had sent by then.
struct Hidden {
    QString address;
    double seconds = 5;
    MirrorSession session;
    Window view;
    std::shared_ptr<adb::AdbDevice> device;
    int status = 1;
    double cpu[3] = {}, phaseSeconds[3] = {};
    quint64 frames[3] = {};
    double back[2] = {};
    quint64 dataPackets = 0;

    QCoro::Task<void> phase(int kind)
    {
        const double c = cpuMs();
        const quint64 f = session.decoder() ? session.decoder()->framesDecoded() : 0;
        QElapsedTimer t;
        t.start();
        co_await QCoro::sleepFor(std::chrono::milliseconds(qint64(seconds * 1000)));
        cpu[kind] += cpuMs() - c;
        phaseSeconds[kind] += t.nsecsElapsed() / 1e9;
        frames[kind] += (session.decoder() ? session.decoder()->framesDecoded() : 0) - f;
    }

    // Shows the window again and waits for a swap that shows the newest picture the phone had
    // sent by the ask, known by the frame number it stamps into each frame (data packet N
    // carries frame N).
    QCoro::Task<double> showAgain()
    {
        QElapsedTimer t;
        t.start();
        const quint64 wanted = dataPackets - 1;
        view.window.showNormal();
        while (stampShown(view.presented) < qint64(wanted))
            co_await view.swapped.wait();
        co_return t.nsecsElapsed() / 1e6;
    }
    QHash<quint64, quint32> stamps; // the surface's frame count -> the stamp of that frame
    qint64 stampShown(quint64 framesShown) const { return stamps.contains(framesShown) ? qint64(stamps.value(framesShown)) : -1; }

    QCoro::Task<void> run()
    {
        try {
            QTemporaryDir keys;
            adb::AdbKeyStore store(keys.filePath(QStringLiteral("adbkey")));
            std::shared_ptr<adb::TcpLink> link = co_await adb::TcpLink::connectTo(address);
            std::unique_ptr<adb::AdbConnection> connection = co_await adb::authenticate(link, store);
            device = std::make_shared<adb::AdbDevice>(std::move(connection));
            if (!ServerFile::isBundled())
                session.setServerFile(QByteArray("Vexmira benchmark stand-in for the mirroring server\n"));
            session.setRendererContainer(&view.container);
            view.surface = qobject_cast<VideoSurface *>(session.canvasObject());
            QObject::connect(&session, &MirrorSession::videoPacketReceived, [this](const VideoPacket &p) {
                dataPackets += p.isConfiguration() ? 0 : 1;
            });
            // Connected after the session's own connection, so the surface has the frame by now.
            QObject::connect(session.decoder(), &VideoStreamDecoder::frameDecoded, view.surface, [this](const VideoFrame &frame) {
                const auto stamp = phonesim::FrameStamp::read(frame.planeData(0), frame.size().width(),
                                                              frame.size().height(), frame.planeStride(0), 1);
                if (stamp)
                    stamps.insert(view.surface->framesShown(), stamp->frameNumber);
            });
            if (!co_await session.start(device.get()))
                throw Error(QStringLiteral("the session did not start"));
            while (session.decoder()->framesDecoded() == 0)
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_await phase(0);
            view.window.hide();
            co_await phase(1);
            back[0] = co_await showAgain();
            co_await phase(0);
            view.window.showMinimized();
            co_await phase(2);
            back[1] = co_await showAgain();
            co_await phase(0);
            status = 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "hidden: %s\n", e.what());
        }
        QCoreApplication::exit(status);
    }
};

int runHidden(const QStringList &args)
{
    Hidden h;
    h.address = args.value(0);
    h.seconds = args.value(1).toDouble();
    if (h.address.isEmpty() || h.seconds <= 0)
        return 2;
    QTimer::singleShot(0, [&] { h.run(); });
    if (QCoreApplication::exec() != 0)
        return 1;
    const auto perSecond = [](double v, double s) { return s > 0 ? v / s : 0.0; };
    std::printf("%.1f %.1f %.1f\n", perSecond(h.cpu[0], h.phaseSeconds[0]),
                perSecond(h.cpu[1], h.phaseSeconds[1]), perSecond(h.cpu[2], h.phaseSeconds[2]));
    std::printf("%.1f %.1f %.1f\n", perSecond(double(h.frames[0]), h.phaseSeconds[0]),
                perSecond(double(h.frames[1]), h.phaseSeconds[1]),
                perSecond(double(h.frames[2]), h.phaseSeconds[2]));
    std::printf("%.1f %.1f\n", h.back[0], h.back[1]);
    h.session.dispose();
    return 0;
}

int runLive(const QStringList &args)
{
    Live live;
    live.address = args.value(0);
    live.seconds = args.value(1).toDouble();
    live.clipPath = args.value(2);
    if (args.value(3) == QLatin1String("overlay")) {
#ifdef VEXMIRA_BENCH_OVERLAY
        live.overlay = std::make_unique<ui::StatsOverlay>();
#else
        std::fprintf(stderr, "live: this build has no stats overlay\n");
        return 2;
#endif
    }
    live.clip.setFileName(live.clipPath);
    if (live.address.isEmpty() || live.seconds <= 0 || !live.clip.open(QIODevice::WriteOnly))
        return 2;
    QTimer::singleShot(0, [&] { live.run(); });
    if (QCoreApplication::exec() != 0)
        return 1;
    const double cpu = cpuMs() - live.cpuStart;
    const int n = live.measuredFrames;
    if (n == 0) {
        std::fprintf(stderr, "live: no frame could be matched to its packet (%d unreadable)\n", live.unreadable);
        return 1;
    }
    if (live.unreadable)
        std::fprintf(stderr, "live: %d frames without a readable stamp\n", live.unreadable);
    std::printf("%d %.3f %.1f %.1f %.1f %.1f %.1f %.2f %ld %ld %.3f\n", n, live.seconds, n / live.seconds,
                percentile(live.latencies, 50), percentile(live.latencies, 95),
                percentile(live.phoneLatencies, 50), percentile(live.phoneLatencies, 95), cpu / n,
                live.rssWhileMirroring, peakRssKb(), live.bytesWhileMeasuring * 8 / 1e6 / live.seconds);
    if (live.overlay) {
        const auto mean = [](const QList<double> &v) {
            return v.isEmpty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
        };
        // Rates of the overlay's seconds weighted by their lengths; times as the mean of means.
        double seconds = 0, received = 0, shown = 0, bits = 0;
        QList<double> latency, decode;
        for (const QVariantMap &f : std::as_const(live.overlayFigures)) {
            const double s = f.value("seconds").toDouble();
            seconds += s;
            received += f.value("receivedFps").toDouble() * s;
            shown += f.value("shownFps").toDouble() * s;
            bits += f.value("bitRateMbps").toDouble() * s;
            latency << f.value("latencyMs").toDouble();
            decode << f.value("decodeMs").toDouble();
        }
        if (seconds <= 0) {
            std::fprintf(stderr, "live: the overlay took no whole second while measuring\n");
            return 1;
        }
        const double onScreen = mean(live.phoneToScreen);
        std::printf("%.2f %.2f %.3f %.1f %.2f %.1f %.2f %.2f %.3f %.1f %.1f\n", received / seconds,
                    shown / seconds, bits / seconds, mean(latency), mean(decode), seconds,
                    live.packetsWhileMeasuring / live.seconds, live.newPictures / live.seconds,
                    live.bytesWhileMeasuring * 8 / 1e6 / live.seconds, onScreen,
                    onScreen - live.fastestTransitMs.value_or(0));
    }
    live.session.dispose();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Frames go to the screen as fast as they come: no wait for a vertical blank (there is
    // none under Xvfb), and QT_QPA_UPDATE_IDLE_TIME=0 from the script lifts the 5 ms floor
    // between window updates.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    registerQmlTypes();
    const QStringList args = app.arguments().mid(2);
    if (mode == QLatin1String("clip") && (args.size() == 1 || args.size() == 2))
        return runClip(args[0], args.value(1).toDouble());
    if (mode == QLatin1String("hidden") && args.size() == 2)
        return runHidden(args);
    if (mode == QLatin1String("live") && (args.size() == 3 || (args.size() == 4 && args[3] == QLatin1String("overlay"))))
        return runLive(args);
    std::fprintf(stderr, "usage: mirror_video_path_bench live HOST:PORT SECONDS CLIP_OUT [overlay]\n"
                         "       mirror_video_path_bench clip CLIP.h264 [FPS]\n"
                         "       mirror_video_path_bench hidden HOST:PORT SECONDS\n");
    return 2;
}
