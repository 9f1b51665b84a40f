// The download's progress box of the device view, bound to a real resolver fetching from a
// local HTTP server that holds the transfer half way: what it shows, and its cancel button.
#include "mirror/server_file_resolver.h"
#include "support/local_http_server.h"
#include "support/run_task.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace vexmira;
using vexmira::mirror::ServerFile;
using vexmira::mirror::ServerFileResolver;

namespace {

const char *const Scene = R"(
import QtQuick
import "qrc:/vexmira/device"
Item {
    width: 360; height: 300
    property alias box: box
    ServerDownloadProgress { id: box; anchors.centerIn: parent; width: 280 }
}
)";

struct Outcome {
    bool done = false;
    std::optional<ErrorKind> failure;
};

QCoro::Task<void> resolveInto(ServerFileResolver *resolver, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await resolver->resolve();
    } catch (const Error &e) {
        outcome->failure = e.kind();
    }
    outcome->done = true;
}

TEST(ServerDownloadProgressTest, ShowsPercentAndSizeAndCancels)
{
    const QByteArray body(71112, 'v');
    test::LocalHttpServer http;
    ASSERT_TRUE(http.isListening());
    http.setResponse({body, 200, true, body.size() / 2, true});
    QTemporaryDir cache;
    ServerFileResolver resolver;
    ServerFileResolver::Settings settings;
    settings.cacheFile = cache.filePath("Vexmira/scrcpy-server-v2.6.1");
    settings.url = http.url();
    settings.expected = {QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex(), body.size()};
    resolver.setSettings(settings);

    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData(Scene, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
    auto *root = qobject_cast<QQuickItem *>(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    view.setContent(QUrl(), nullptr, root);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto *box = root->property("box").value<QQuickItem *>();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isVisible()) << "nothing to show before a download";
    box->setProperty("files", QVariant::fromValue<QObject *>(&resolver));

    auto outcome = std::make_shared<Outcome>();
    auto task = resolveInto(&resolver, outcome);
    ASSERT_TRUE(test::spinUntil([&] {
        return resolver.bytesReceived() == body.size() / 2 && resolver.bytesTotal() == body.size();
    }, 30s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->property("percentText").toString(), QStringLiteral("50%"));
    EXPECT_EQ(box->property("sizeText").toString(), QStringLiteral("34.7 KB / 69.4 KB"));
    auto *track = box->findChild<QQuickItem *>(QStringLiteral("serverDownloadTrack"));
    auto *fill = box->findChild<QQuickItem *>(QStringLiteral("serverDownloadFill"));
    ASSERT_TRUE(track && fill);
    EXPECT_NEAR(fill->width() / track->width(), 0.5, 0.01);

    auto *cancel = box->findChild<QQuickItem *>(QStringLiteral("serverDownloadCancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(&view, Qt::LeftButton, {},
                      cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }, 30s));
    EXPECT_EQ(outcome->failure, ErrorKind::Cancelled);
    EXPECT_FALSE(box->isVisible());
    EXPECT_FALSE(QFileInfo::exists(settings.cacheFile)) << "a cancelled download keeps no file";
}

} // namespace
