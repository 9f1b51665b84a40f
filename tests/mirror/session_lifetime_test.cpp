// The session when its phone, its device or itself goes away at the worst moments: while it
// downloads the server file, during the push, during the server's start and while the video
// streams. Runs without a display
// (offscreen), so the sanitizer pass runs it too.
#include "adb/adb_device.h"
#include "mirror/mirror_session.h"
#include "mirror/offscreen_renderer.h"
#include "mirror/server_file_resolver.h"
#include "phonesim/event_log.h"
#include "phonesim/phone_simulator.h"
#include "support/local_http_server.h"
#include "support/loopback_phone.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using namespace vexmira::mirror;
using vexmira::test::runTask;
using vexmira::test::spinUntil;

namespace {

constexpr auto Slow = 60s;

enum class Moment { Download, Push, Launch, Stream };
enum class Cut {
    CloseDevice,    // the manager closes the device and drops it at once
    Unplug,         // the phone's end of the link goes away
    DestroySession, // the session object is deleted
};

struct Outcome {
    bool done = false;
    ServerClient *client = nullptr;
};

QCoro::Task<void> startInto(MirrorSession *session, adb::AdbDevice *device,
                            std::shared_ptr<Outcome> outcome)
{
    outcome->client = co_await session->start(device);
    outcome->done = true;
}

class SessionLifetimeTest : public ::testing::Test {
protected:
    void connect(phonesim::SimulatorOptions options)
    {
        ASSERT_TRUE(dir.isValid());
        simulator = std::make_unique<phonesim::PhoneSimulator>(options);
        device = test::loopbackDevice(*simulator, dir.path(), &phoneEnd);
        container = std::make_unique<QObject>();
        container->setProperty("width", 406);
        container->setProperty("height", 906);
        session = std::make_unique<MirrorSession>();
        session->setRendererContainer(container.get());
    }
    void TearDown() override
    {
        if (!simulator)
            return;
        session.reset();
        container.reset();
        if (device)
            device->close();
        device.reset();
        // What the cut left running on either side winds down before the next case.
        spinUntil([&] { return simulator->connectionCount() == 0; }, Slow);
        simulator.reset();
    }

    // Runs `cut` from the event loop once the simulator logs an event that `matches`.
    void cutWhen(std::function<bool(const QJsonObject &)> matches, Cut cut)
    {
        QObject::connect(&simulator->events(), &phonesim::EventLog::logged, &guard,
                         [this, matches, cut](const QJsonObject &event) {
                             if (!armed || !matches(event))
                                 return;
                             armed = false;
                             QTimer::singleShot(0, &guard, [this, cut] { apply(cut); });
                         });
    }
    void apply(Cut cut)
    {
        cutDone = true;
        switch (cut) {
        case Cut::CloseDevice:
            device->close();
            device.reset();
            break;
        case Cut::Unplug:
            phoneEnd->close();
            break;
        case Cut::DestroySession:
            session.reset();
            break;
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::shared_ptr<adb::AdbLink> phoneEnd;
    std::shared_ptr<adb::AdbDevice> device;
    std::unique_ptr<QObject> container;
    std::unique_ptr<MirrorSession> session;
    QObject guard; // owns the cut's connections and timer
    bool armed = true;
    bool cutDone = false;
};

bool isEvent(const QJsonObject &event, const char *name, const char *key, const char *prefix)
{
    return event.value("event").toString() == QLatin1String(name)
           && event.value(QLatin1String(key)).toString().startsWith(QLatin1String(prefix));
}

} // namespace

TEST_F(SessionLifetimeTest, CutAtEachMomentEndsTheSessionCleanly)
{
    struct Case {
        const char *name;
        Moment moment;
        Cut cut;
    };
    const Case cases[] = {
        {"device closed during the server's download", Moment::Download, Cut::CloseDevice},
        {"session destroyed during the server's download", Moment::Download, Cut::DestroySession},
        {"device closed during the push", Moment::Push, Cut::CloseDevice},
        {"phone unplugged during the push", Moment::Push, Cut::Unplug},
        {"session destroyed during the push", Moment::Push, Cut::DestroySession},
        {"device closed while the server starts", Moment::Launch, Cut::CloseDevice},
        {"phone unplugged while the server starts", Moment::Launch, Cut::Unplug},
        {"session destroyed while the server starts", Moment::Launch, Cut::DestroySession},
        {"device closed while streaming", Moment::Stream, Cut::CloseDevice},
        {"phone unplugged while streaming", Moment::Stream, Cut::Unplug},
        {"session destroyed while its pipeline runs", Moment::Stream, Cut::DestroySession},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        phonesim::SimulatorOptions options;
        // A push long enough to be cut in the middle: many small writes, each acknowledged
        // late, one at a time.
        if (c.moment == Moment::Push) {
            options.delayedAck = false;
            options.maxPayload = 64 * 1024;
            options.faults.ackDelayMs = 20;
        }
        armed = true;
        cutDone = false;
        connect(options);
        // The download comes slowly from a local server, into a cache of this case.
        const QByteArray serverFile(c.moment == Moment::Push ? 2 << 20 : 32 * 1024, 'x');
        vexmira::test::LocalHttpServer http;
        if (c.moment == Moment::Download) {
            http.setResponse({serverFile, 200, true, -1, false, 1024, 20ms});
            ServerFileResolver::Settings settings;
            settings.cacheFile = dir.filePath(QStringLiteral("cache-%1/scrcpy-server").arg(&c - cases));
            settings.url = http.url();
            settings.expected = {QCryptographicHash::hash(serverFile, QCryptographicHash::Sha256).toHex(),
                                 serverFile.size()};
            session->serverFiles()->setSettings(settings);
            QObject::connect(session->serverFiles(), &ServerFileResolver::progressChanged, &guard, [this, &c] {
                if (armed && session->serverFiles()->bytesReceived() >= 4096) {
                    armed = false;
                    QTimer::singleShot(0, &guard, [this, &c] { apply(c.cut); });
                }
            });
        } else {
            session->setServerFile(serverFile);
        }
        int stopped = 0;
        QObject::connect(session.get(), &MirrorSession::stopped, [&] { ++stopped; });

        if (c.moment == Moment::Push)
            cutWhen([](const QJsonObject &e) { return isEvent(e, "sync", "request", "SND2"); }, c.cut);
        else if (c.moment == Moment::Launch)
            cutWhen([](const QJsonObject &e) { return isEvent(e, "service", "service", "exec:"); }, c.cut);

        auto outcome = std::make_shared<Outcome>();
        startInto(session.get(), device.get(), outcome);
        if (c.moment == Moment::Stream) {
            ASSERT_TRUE(spinUntil([&] { return outcome->done; }, Slow));
            ASSERT_TRUE(outcome->client);
            auto *surface = container->findChild<OffscreenRenderer *>();
            ASSERT_TRUE(surface);
            ASSERT_TRUE(spinUntil([&] { return surface->framesShown() >= 2; }, Slow));
            apply(c.cut);
        }
        ASSERT_TRUE(spinUntil([&] { return outcome->done && cutDone; }, Slow)) << "the launch ends";
        if (c.moment == Moment::Push || c.moment == Moment::Download)
            EXPECT_EQ(outcome->client, nullptr) << "a launch cut before its server starts gives no client";
        if (session) {
            // The server's start may have won the race with the cut; either way it ends now.
            ASSERT_TRUE(spinUntil([&] { return !session->running(); }, Slow));
            EXPECT_FALSE(session->hasServerClient());
            EXPECT_FALSE(session->decoder());
            EXPECT_EQ(stopped, outcome->client ? 1 : 0);
        }
        TearDown();
        guard.disconnect();
    }
}
