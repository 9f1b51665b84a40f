// Input latency against the simulated phone, in process: from a desktop event handed to the
// video container's rules to (a) the message decoded on the phone and (b) the first decoded
// frame whose stamp shows the input applied. The peer for (a) is the same bytes written
// straight on a raw ADB stream to the phone's control socket. Prints one JSON object.
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "control/control_message.h"
#include "control/session_input.h"
#include "control/video_container_input.h"
#include "mirror/mirror_session.h"
#include "mirror/server_client.h"
#include "phonesim/event_log.h"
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

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::control;

namespace {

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
    phonesim::PhoneSimulator simulator({});
    auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
    simulator.serve(phone);
    adb::AdbKeyStore keys(dir.filePath("Velto"));
    adb::AdbDevice device(test::runTask(adb::authenticate(host, keys)));
    QObject container;
    container.setProperty("width", 406);
    container.setProperty("height", 906);
    mirror::MirrorSession session;
    session.setServerFile(QByteArrayLiteral("stand-in server"));
    SessionInput *input = SessionInput::of(&session);
    session.setRendererContainer(&container);
    if (!test::runTask(session.start(&device))) {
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
    QElapsedTimer clock;
    clock.start();
    std::vector<double> toPhone, toFrame, peerToPhone;
    const QRectF canvas = input->canvasRect();
    for (int i = 0; i < rounds; ++i) {
        // Alternate press and release so the phone's screen changes each time.
        const QPointF at = canvas.topLeft() + QPointF(canvas.width() * (0.2 + 0.6 * (i % 7) / 7.0),
                                                      canvas.height() * 0.5);
        const uint32_t before = simulator.screen().inputSequence();
        const int seen = decoded;
        const qint64 t0 = clock.nsecsElapsed();
        if (i % 2 == 0)
            rules.pointerDown(PointerEventData::mouse(at, Qt::LeftButton, Qt::LeftButton));
        else
            rules.pointerUp(PointerEventData::mouse(at, Qt::LeftButton, Qt::NoButton));
        if (!test::spinUntil([&] { return decoded > seen; }, 10s))
            break;
        toPhone.push_back((clock.nsecsElapsed() - t0) / 1e6);
        const bool shown = test::spinUntil([&] {
            const auto stamp = phonesim::FrameStamp::read(session.currentPicture());
            return stamp && stamp->inputSequence > before;
        }, 10s);
        if (shown)
            toFrame.push_back((clock.nsecsElapsed() - t0) / 1e6);
    }

    // The peer: the same touch bytes straight on the control stream, no channel or rules.
    const adb::AdbStreamPtr raw = session.scrcpy()->controlStream();
    for (int i = 0; i < rounds; ++i) {
        TouchMessage m{i % 2 ? MotionAction::Up : MotionAction::Down, SpecialPointerId::Finger,
                       100, 100, session.width(), session.height(), i % 2 ? 0.0 : 0.5, 1,
                       i % 2 ? 0u : 1u};
        const int seen = decoded;
        const qint64 t0 = clock.nsecsElapsed();
        raw->write(encodeInjectTouch(m));
        if (!test::spinUntil([&] { return decoded > seen; }, 10s))
            break;
        peerToPhone.push_back((clock.nsecsElapsed() - t0) / 1e6);
    }

    const QJsonObject a = summary(toPhone), peer = summary(peerToPhone);
    QJsonObject out{{"event_to_phone", a},
                    {"peer_raw_stream_to_phone", peer},
                    {"event_to_frame", summary(toFrame)}};
    if (peer.value("median_ms").toDouble() > 0)
        out.insert("median_ratio_vs_peer",
                   a.value("median_ms").toDouble() / peer.value("median_ms").toDouble());
    printf("%s\n", QJsonDocument(out).toJson(QJsonDocument::Compact).constData());
    session.dispose();
    return 0;
}
