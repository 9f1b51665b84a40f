// Input latency against the simulated phone, in process: from a desktop pointer event handed
// to the video container's rules to (a) the touch message's bytes leaving on the control
// socket (handed to the ADB link), (b) the message decoded on the phone and (c) the first
// decoded frame whose stamp shows the input applied. The peer for all three is the same
// bytes written straight on the raw ADB stream of the control socket, in the same rounds.
// The simulated phone draws and encodes on the same thread, so (b) and (c) mostly measure
// where it was in its frame when the touch came; (a) is what the program itself adds.
// Prints one JSON object.
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "control/control_message.h"
#include "control/session_input.h"
#include "control/video_container_input.h"
#include "mirror/mirror_session.h"
#include "mirror/server_client.h"
#include "phonesim/event_log.h"
#include "session/feature_registry.h"
#include "session/mirror_session_hook.h"
#include "phonesim/frame_stamp.h"
#include "phonesim/phone_screen.h"
#include "phonesim/phone_simulator.h"
#include "support/run_task.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::control;

namespace {

// The host's end of the link, noting when each touch message (32 bytes, type 2) is handed to
// the transport.
class TimedLink : public adb::AdbLink {
public:
    TimedLink(std::shared_ptr<adb::AdbLink> inner, const QElapsedTimer &clock)
        : _inner(std::move(inner)), _clock(clock)
    {
        connect(_inner.get(), &adb::AdbLink::ended, this, &adb::AdbLink::ended);
    }
    QCoro::Task<std::optional<adb::AdbPacket>> readPacket() override { return _inner->readPacket(); }
    QCoro::Task<void> writePacket(adb::AdbPacket packet) override
    {
        if (packet.command == uint32_t(adb::AdbCommand::Write) && packet.payload.size() == 32
            && packet.payload.at(0) == 2)
            touchesSent.push_back(_clock.nsecsElapsed());
        return _inner->writePacket(std::move(packet));
    }
    void close() override { _inner->close(); }
    void dispose() override { _inner->dispose(); }
    bool isClosed() const override { return _inner->isClosed(); }
    QString serial() const override { return _inner->serial(); }

    std::vector<qint64> touchesSent; // ns on the bench's clock

private:
    std::shared_ptr<adb::AdbLink> _inner;
    const QElapsedTimer &_clock;
};

QJsonObject summary(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return {};
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return {{"samples", int(ms.size())}, {"median_ms", at(0.5)}, {"p95_ms", at(0.95)}};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    QElapsedTimer clock;
    clock.start();
    phonesim::PhoneSimulator simulator({});
    auto [loopback, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
    simulator.serve(phone);
    auto host = std::make_shared<TimedLink>(loopback, clock);
    adb::AdbKeyStore keys(dir.filePath("Velto"));
    const auto device = std::make_shared<adb::AdbDevice>(test::runTask(adb::authenticate(host, keys)));
    QObject container;
    container.setProperty("width", 406);
    container.setProperty("height", 906);
    mirror::MirrorSession session;
    session.setServerFile(QByteArrayLiteral("stand-in server"));
    auto input = std::make_unique<SessionInput>(session);
    vexmira::session::FeatureRegistry features;
    features.add(*input);
    vexmira::session::followSession(session, features);
    session.setRendererContainer(&container);
    if (!test::runTask(session.start(device.get()))) {
        fprintf(stderr, "session did not start\n");
        return 1;
    }
    VideoContainerInput rules(*input);
    rules.focusIn();
    rules.sessionStartReturned();
    if (!test::spinUntil([&] { return rules.isInputLive() && !input->canvasRect().isEmpty(); }, 60s))
        return 1;

    int decoded = 0;
    QObject::connect(&simulator.events(), &phonesim::EventLog::logged, [&](const QJsonObject &e) {
        if (e.value("event") == "control")
            ++decoded;
    });
    struct Timings {
        std::vector<double> toSocket, toPhone, toFrame;
    };
    // Time from t0 to the first touch handed to the link after it.
    const auto sentSince = [&](qint64 t0) -> std::optional<double> {
        const auto &sent = host->touchesSent;
        const auto it = std::lower_bound(sent.begin(), sent.end(), t0);
        return it == sent.end() ? std::nullopt : std::optional<double>((*it - t0) / 1e6);
    };
    const QRectF canvas = input->canvasRect();
    // Rounds of one touch each, issued by `send`: alternately a press and a release, so the
    // phone's screen changes each time, at points along the middle line. Each round waits for
    // the phone to decode the touch and for the first frame that shows it.
    const auto measure = [&](const std::function<void(int, QPointF)> &send) {
        Timings t;
        for (int i = 0; i < rounds; ++i) {
            const QPointF at = canvas.topLeft() + QPointF(canvas.width() * (0.2 + 0.6 * (i % 7) / 7.0),
                                                          canvas.height() * 0.5);
            const uint32_t before = simulator.screen().inputSequence();
            const int seen = decoded;
            const qint64 t0 = clock.nsecsElapsed();
            send(i, at);
            if (!test::spinUntil([&] { return decoded > seen; }, 10s))
                break;
            t.toPhone.push_back((clock.nsecsElapsed() - t0) / 1e6);
            if (const auto sent = sentSince(t0))
                t.toSocket.push_back(*sent);
            const bool shown = test::spinUntil([&] {
                const auto stamp = phonesim::FrameStamp::read(session.currentPicture());
                return stamp && stamp->inputSequence > before;
            }, 10s);
            if (shown)
                t.toFrame.push_back((clock.nsecsElapsed() - t0) / 1e6);
        }
        return t;
    };

    const Timings ours = measure([&](int i, QPointF at) {
        if (i % 2 == 0)
            rules.pointerDown(PointerEventData::mouse(at, Qt::LeftButton, Qt::LeftButton));
        else
            rules.pointerUp(PointerEventData::mouse(at, Qt::LeftButton, Qt::NoButton));
    });
    // The peer: the same touch bytes straight on the control stream, no channel or rules, in
    // the same rounds, so the phone is as busy drawing and encoding when the touch arrives.
    const adb::AdbStreamPtr raw = session.scrcpy()->controlStream();
    const Timings peer = measure([&](int i, QPointF at) {
        const QPointF device = session.clientPositionToDevicePosition(at.x(), at.y());
        TouchMessage m{i % 2 ? MotionAction::Up : MotionAction::Down, SpecialPointerId::Finger,
                       device.x(), device.y(), session.width(), session.height(), i % 2 ? 0.0 : 0.5,
                       1, i % 2 ? 0u : 1u};
        raw->write(encodeInjectTouch(m));
    });

    const QJsonObject socket = summary(ours.toSocket), peerSocket = summary(peer.toSocket);
    const QJsonObject atPhone = summary(ours.toPhone), peerPhone = summary(peer.toPhone);
    QJsonObject out{{"event_to_socket", socket},
                    {"peer_raw_stream_to_socket", peerSocket},
                    {"event_to_phone", atPhone},
                    {"peer_raw_stream_to_phone", peerPhone},
                    {"event_to_frame", summary(ours.toFrame)},
                    {"peer_raw_stream_to_frame", summary(peer.toFrame)}};
    const auto ratio = [](const QJsonObject &a, const QJsonObject &b) {
        const double peer = b.value("median_ms").toDouble();
        return peer > 0 ? QJsonValue(a.value("median_ms").toDouble() / peer) : QJsonValue();
    };
    out.insert("socket_median_ratio_vs_peer", ratio(socket, peerSocket));
    out.insert("phone_median_ratio_vs_peer", ratio(atPhone, peerPhone));
    out.insert("frame_median_ratio_vs_peer", ratio(out.value("event_to_frame").toObject(),
                                                   out.value("peer_raw_stream_to_frame").toObject()));
    printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    session.dispose();
    return 0;
}
