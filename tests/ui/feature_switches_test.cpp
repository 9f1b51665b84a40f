// The settings page's switches: off unless stored as "true", kept as soon as they change.
#include "core/local_storage.h"
#include "ui/models/feature_switches.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vexmira;
using vexmira::ui::FeatureSwitches;

TEST(FeatureSwitches, SoundIsOffUnlessStoredAsTrue)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        bool on;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false},
        {"true", QStringLiteral("true"), true},
        {"false", QStringLiteral("false"), false},
        {"anything else", QStringLiteral("yes"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        LocalStorage storage(dir.filePath("local-storage.json"));
        if (c.stored)
            storage.setItem(FeatureSwitches::kAudioKey, *c.stored);
        EXPECT_EQ(FeatureSwitches(&storage).forwardAudio(), c.on);
    }
    EXPECT_FALSE(FeatureSwitches(nullptr).forwardAudio());
}

TEST(FeatureSwitches, ASwitchIsStoredWhenItChanges)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("local-storage.json");
    {
        LocalStorage storage(file);
        FeatureSwitches switches(&storage);
        QSignalSpy changed(&switches, &FeatureSwitches::forwardAudioChanged);
        switches.setForwardAudio(true);
        switches.setForwardAudio(true);
        EXPECT_EQ(changed.count(), 1);
    }
    LocalStorage reread(file);
    EXPECT_EQ(reread.getItem(QStringLiteral("vexmira:audio")), QStringLiteral("true"));
    FeatureSwitches switches(&reread);
    EXPECT_TRUE(switches.forwardAudio());
    switches.setForwardAudio(false);
    EXPECT_EQ(LocalStorage(file).getItem(QStringLiteral("vexmira:audio")), QStringLiteral("false"));
}

// The encoder's name goes onto the phone's command line: only a plain name is taken.
TEST(FeatureSwitches, TheVideoEncoderIsAPlainNameKeptTrimmed)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("local-storage.json");
    {
        LocalStorage storage(file);
        FeatureSwitches switches(&storage);
        EXPECT_EQ(switches.videoEncoder(), "");
        QSignalSpy changed(&switches, &FeatureSwitches::videoEncoderChanged);
        EXPECT_TRUE(switches.setVideoEncoder(QStringLiteral(" OMX.qcom.video.encoder.avc ")));
        EXPECT_EQ(switches.videoEncoder(), "OMX.qcom.video.encoder.avc");
        for (const char *bad : {"a b", "x;reboot", "c2'", "编码器"})
            EXPECT_FALSE(switches.setVideoEncoder(QString::fromUtf8(bad))) << bad;
        EXPECT_EQ(switches.videoEncoder(), "OMX.qcom.video.encoder.avc");
        EXPECT_EQ(changed.size(), 1);
    }
    LocalStorage storage(file);
    EXPECT_EQ(FeatureSwitches(&storage).videoEncoder(), "OMX.qcom.video.encoder.avc");
    storage.setItem(FeatureSwitches::kVideoEncoderKey, QStringLiteral("x y"));
    EXPECT_EQ(FeatureSwitches(&storage).videoEncoder(), "") << "a stored name that is not plain is ignored";
}
