#include "mirror/mirror_session.h"
#include "session/feature_registry.h"
#include "session/mirror_session_hook.h"

#include <gtest/gtest.h>

using namespace vexmira;
using vexmira::mirror::SessionContext;
using vexmira::session::FeatureRegistry;

namespace {

// Writes "name+" on attach and "name-" on detach into a shared log; throws on attach when
// told to.
class LoggingFeature final : public mirror::SessionFeature {
public:
    LoggingFeature(QString name, QStringList &log) : _name(std::move(name)), _log(log) {}
    QString featureName() const override { return _name; }
    void attach(const SessionContext &context) override
    {
        seen = context;
        if (failWith)
            throw Error(*failWith);
        _log << _name + u'+';
    }
    void detach() override { _log << _name + u'-'; }

    std::optional<QString> failWith;
    SessionContext seen;

private:
    QString _name;
    QStringList &_log;
};

class FeatureRegistryTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (LoggingFeature *f : {&input, &clipboard, &recording})
            registry.add(*f);
    }

    QStringList log;
    LoggingFeature input{QStringLiteral("input"), log};
    LoggingFeature clipboard{QStringLiteral("clipboard"), log};
    LoggingFeature recording{QStringLiteral("recording"), log};
    FeatureRegistry registry;
};

TEST_F(FeatureRegistryTest, AttachesInOrderDetachesInReverseAndOnlyOnce)
{
    mirror::MirrorSession session;
    SessionContext context;
    context.session = &session;
    registry.attach(context);
    EXPECT_EQ(log, QStringList({"input+", "clipboard+", "recording+"}));
    EXPECT_EQ(registry.attachedNames(), QStringList({"input", "clipboard", "recording"}));
    EXPECT_EQ(recording.seen.session, &session) << "each feature is given the launch";

    // A second launch without an end in between: the first is let go of first.
    log.clear();
    registry.attach(context);
    EXPECT_EQ(log, QStringList({"recording-", "clipboard-", "input-", "input+", "clipboard+", "recording+"}));

    log.clear();
    registry.detach();
    registry.detach();
    EXPECT_EQ(log, QStringList({"recording-", "clipboard-", "input-"}));
    EXPECT_TRUE(registry.attachedNames().isEmpty());
    EXPECT_FALSE(registry.isAttached());
}

TEST_F(FeatureRegistryTest, AFeatureThatFailsStaysDetachedAndTheOthersAttach)
{
    clipboard.failWith = QStringLiteral("no control channel");
    std::vector<Error> failed;
    QObject::connect(&registry, &FeatureRegistry::failed, [&](const Error &e) { failed.push_back(e); });
    registry.attach({});
    EXPECT_EQ(log, QStringList({"input+", "recording+"}));
    EXPECT_EQ(registry.attachedNames(), QStringList({"input", "recording"}));
    ASSERT_EQ(failed.size(), 1);
    const Error &error = failed.front();
    EXPECT_EQ(error.kind(), ErrorKind::FeatureFailed);
    EXPECT_EQ(error.detail(), "clipboard") << "the detail names the feature for its user text";
    EXPECT_TRUE(error.message().contains("no control channel")) << error.message().toStdString();

    // Only what attached is detached; the next launch tries the failed one again.
    log.clear();
    registry.detach();
    EXPECT_EQ(log, QStringList({"recording-", "input-"}));
    clipboard.failWith.reset();
    log.clear();
    registry.attach({});
    EXPECT_EQ(log, QStringList({"input+", "clipboard+", "recording+"}));
    EXPECT_EQ(failed.size(), 1);
}

// Following a session: a feature's failure becomes the session's advice, which the device
// view's notice shows (told at once while no launch runs, else once the picture runs).
TEST_F(FeatureRegistryTest, AFailureFollowingASessionIsTheSessionsAdvice)
{
    mirror::MirrorSession session;
    std::vector<Error> advised;
    QObject::connect(&session, &mirror::MirrorSession::advised, [&](const Error &e) { advised.push_back(e); });
    session::followSession(session, registry);
    EXPECT_TRUE(log.isEmpty()) << "a session without a server client attaches nothing";
    recording.failWith = QStringLiteral("disk full");
    SessionContext context;
    context.session = &session;
    registry.attach(context);
    ASSERT_EQ(advised.size(), 1);
    const Error &advice = advised.front();
    EXPECT_EQ(advice.kind(), ErrorKind::FeatureFailed);
    EXPECT_EQ(advice.detail(), "recording");
    // The session's end detaches.
    log.clear();
    session.dispose();
    registry.detach();
    EXPECT_EQ(log, QStringList({"clipboard-", "input-"}));
}

} // namespace
