// A feature that did not start, as the device view's notice tells it: the table's words.
#include "ui/models/device_notice.h"
#include "ui/models/user_texts.h"

#include <gtest/gtest.h>

using namespace vexmira;

TEST(FeatureNoticeTest, TheFailedFeatureIsNamedFromTheTextTable)
{
    for (const char *feature : {"input", "clipboard", "recording", "sound", "elsewhere"}) {
        ui::DeviceNotice notice;
        notice.showAdvice(Error(QStringLiteral("%1 did not start: boom").arg(feature), ErrorKind::FeatureFailed,
                                QString::fromLatin1(feature)));
        EXPECT_EQ(notice.kind(), "featureFailed") << feature;
        EXPECT_EQ(notice.type(), "warning") << "the picture goes on";
        EXPECT_EQ(notice.heading(), ui::adviceText(Error({}, ErrorKind::FeatureFailed)).title);
        EXPECT_TRUE(notice.text().startsWith(ui::featureLabel(QString::fromLatin1(feature)))) << feature;
        EXPECT_FALSE(notice.text().contains(QLatin1String(feature))) << "Chinese only: " << feature;
        EXPECT_TRUE(notice.technical().contains("boom")) << "the feature's own words behind 详情";
        EXPECT_TRUE(notice.canRetry());
    }
}
