#include "mirror/mirror_session.h"
#include "session/feature_registry.h"
#include "ui/device/file_transfer_queue.h"
#include "ui/device/stats_feature.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vexmira;

namespace {

// Fails every attach, as a feature whose launch lacks what it needs.
class FailingFeature final : public mirror::SessionFeature {
public:
    QString featureName() const override { return QStringLiteral("input"); }
    void attach(const mirror::SessionContext &) override { throw Error(QStringLiteral("no control channel")); }
    void detach() override { ADD_FAILURE() << "a feature that failed to attach is not detached"; }
};

// The drop queue and the stats figures follow the launch they are attached to, also behind
// a feature that fails.
TEST(DeviceFeaturesTest, DropQueueAndStatsAttachWithTheSessionAndDetachWithIt)
{
    for (const bool withFailing : {false, true}) {
        SCOPED_TRACE(withFailing ? "after a failing feature" : "alone");
        FailingFeature failing;
        ui::FileTransferQueue queue;
        ui::StatsFeature stats;
        session::FeatureRegistry registry;
        if (withFailing)
            registry.add(failing);
        registry.add(queue);
        registry.add(stats);
        int failures = 0;
        QObject::connect(&registry, &session::FeatureRegistry::failed, [&] { ++failures; });

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(queue.drop({QUrl::fromLocalFile(file)}), 0) << "no session: drops are refused";
        EXPECT_FALSE(queue.notice().isEmpty());
        EXPECT_EQ(stats.session(), nullptr);

        mirror::MirrorSession session;
        mirror::SessionContext context;
        context.session = &session;
        registry.attach(context);
        EXPECT_EQ(failures, withFailing ? 1 : 0);
        EXPECT_EQ(registry.attachedNames(), QStringList({"fileDrop", "stats"}));
        EXPECT_TRUE(queue.sessionRunning());
        EXPECT_TRUE(queue.notice().isEmpty()) << "a running session clears the last refusal";
        EXPECT_EQ(stats.session(), &session) << "the overlay follows the launch's session";

        registry.detach();
        EXPECT_TRUE(registry.attachedNames().isEmpty());
        EXPECT_FALSE(queue.sessionRunning());
        EXPECT_EQ(queue.drop({QUrl::fromLocalFile(file)}), 0) << "detached: drops are refused again";
        EXPECT_EQ(stats.session(), nullptr);

        // The next launch attaches them again.
        registry.attach(context);
        EXPECT_TRUE(queue.sessionRunning());
        EXPECT_EQ(stats.session(), &session);
        registry.detach();
    }
}

} // namespace
