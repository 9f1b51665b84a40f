// Files dropped on the device view, sent to the simulated phone: what arrived is read from
// the simulator's event log (by SHA-256) and its file system.
#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "phonesim/event_log.h"
#include "phonesim/phone_simulator.h"
#include "phonesim/virtual_fs.h"
#include "support/run_task.h"
#include "ui/device/file_transfer_queue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace vexmira;
using vexmira::ui::FileTransferQueue;
using State = FileTransferQueue::State;

TEST(FileTransferQueue, NamesOnThePhoneAndPmReasons)
{
    struct PathCase {
        const char *local;
        const char *remote;
    };
    for (const PathCase &c : {PathCase{"report.pdf", "/sdcard/Download/report.pdf"},
                              PathCase{"a\\b\nc.txt", "/sdcard/Download/a_b_c.txt"},
                              PathCase{"..", "/sdcard/Download/file"},
                              PathCase{"", "/sdcard/Download/file"},
                              PathCase{"照片 1.jpg", "/sdcard/Download/照片 1.jpg"}}) {
        SCOPED_TRACE(c.local);
        EXPECT_EQ(FileTransferQueue::downloadPath(QString::fromUtf8(c.local)), QString::fromUtf8(c.remote));
    }
    struct ReasonCase {
        const char *output;
        const char *reason;
    };
    for (const ReasonCase &c : {
             ReasonCase{"Performing Streamed Install\nFailure [INSTALL_FAILED_VERSION_DOWNGRADE]\n",
                        "INSTALL_FAILED_VERSION_DOWNGRADE"},
             ReasonCase{"Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Failed collecting certificates]",
                        "INSTALL_PARSE_FAILED_NO_CERTIFICATES: Failed collecting certificates"},
             ReasonCase{"\nError: Unable to open file: x.apk\n\n", "Error: Unable to open file: x.apk"},
             ReasonCase{"", "pm 没有给出原因"}}) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(FileTransferQueue::installFailureReason(QString::fromUtf8(c.output)), QString::fromUtf8(c.reason));
    }
}

namespace {

class FileTransferPhoneTest : public ::testing::Test {
protected:
    void start(phonesim::SimulatorOptions options = {})
    {
        simulator = std::make_unique<phonesim::PhoneSimulator>(options);
        auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
        simulator->serve(phone);
        QObject::connect(&simulator->events(), &phonesim::EventLog::logged, &simulator->events(),
                         [this](const QJsonObject &event) { events.append(event); });
        adb::AdbKeyStore keys(dir.filePath("Velto"));
        device = std::make_shared<adb::AdbDevice>(test::runTask(adb::authenticate(host, keys)));
        queue.setDevice(device.get());
        queue.setSessionRunning(true);
    }
    void TearDown() override
    {
        if (simulator)
            QObject::disconnect(&simulator->events(), nullptr, &simulator->events(), nullptr);
        queue.setDevice(nullptr);
        device.reset();
    }

    QUrl file(const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return QUrl::fromLocalFile(f.fileName());
    }
    State state(int row) const
    {
        return queue.data(queue.index(row), FileTransferQueue::StateRole).value<State>();
    }
    QString message(int row) const
    {
        return queue.data(queue.index(row), FileTransferQueue::MessageRole).toString();
    }
    bool waitIdle()
    {
        return test::spinUntil([&] { return !queue.busy(); }, 60s);
    }
    // The files the phone completed, as path -> SHA-256.
    QMap<QString, QString> pushes() const
    {
        QMap<QString, QString> out;
        for (const QJsonObject &e : events)
            if (e["event"].toString() == "sync" && e["request"].toString() == "DONE" && e["error"].toString().isEmpty())
                out.insert(e["path"].toString(), e["sha256"].toString());
        return out;
    }
    QStringList pmCommands() const
    {
        QStringList out;
        for (const QJsonObject &e : events)
            if (e["event"].toString() == "pm")
                out << e["command"].toString();
        return out;
    }
    static QString sha(const QByteArray &b)
    {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    }

    QTemporaryDir dir;
    QList<QJsonObject> events;
    std::unique_ptr<phonesim::PhoneSimulator> simulator;
    std::shared_ptr<adb::AdbDevice> device;
    FileTransferQueue queue;
};

} // namespace

TEST_F(FileTransferPhoneTest, AppsAreInstalledAndFilesLandInDownloadsOneAfterAnother)
{
    start();
    const QByteArray apk = QByteArray("PK\x03\x04 a small package ").repeated(1000);
    const QByteArray notes = "notes for the phone\n";
    QDir(dir.path()).mkdir("folder");
    const int queued = queue.drop({file("App.APK", apk), file("notes.txt", notes),
                                   QUrl::fromLocalFile(dir.filePath("folder")), file("later.bin", "x")});
    ASSERT_EQ(queued, 4);
    queue.cancel(3); // still waiting
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(state(0), State::Done);
    EXPECT_EQ(message(0), QStringLiteral("安装成功"));
    EXPECT_EQ(state(1), State::Done);
    EXPECT_EQ(state(2), State::Failed) << "a folder is refused, the rest goes on";
    EXPECT_EQ(state(3), State::Cancelled);

    const QMap<QString, QString> pushed = pushes();
    ASSERT_EQ(pmCommands().size(), 1);
    const QString apkPath = pmCommands().first().section(' ', 3);
    EXPECT_EQ(pmCommands().first(), "pm install -r " + apkPath);
    EXPECT_TRUE(apkPath.startsWith("/data/local/tmp/") && apkPath.endsWith(".apk")) << apkPath.toStdString();
    EXPECT_EQ(pushed.value(apkPath), sha(apk));
    EXPECT_FALSE(simulator->files().stat(apkPath)) << "the pushed package is removed";
    EXPECT_EQ(pushed.value("/sdcard/Download/notes.txt"), sha(notes));
    EXPECT_EQ(simulator->files().stat("/sdcard/Download/notes.txt")->data, notes);
    EXPECT_FALSE(pushed.contains("/sdcard/Download/later.bin"));
}

TEST_F(FileTransferPhoneTest, AFailedInstallShowsPmsReasonAndTheQueueGoesOn)
{
    phonesim::SimulatorOptions options;
    options.faults.installFailure = QStringLiteral("INSTALL_FAILED_VERSION_DOWNGRADE");
    start(options);
    queue.drop({file("old.apk", "old package"), file("photo.jpg", "jpeg bytes")});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state(0), State::Failed);
    EXPECT_EQ(message(0), QStringLiteral("安装失败：INSTALL_FAILED_VERSION_DOWNGRADE"));
    EXPECT_EQ(state(1), State::Done);
    EXPECT_EQ(pushes().value("/sdcard/Download/photo.jpg"), sha("jpeg bytes"));
    for (const QString &path : pushes().keys()) {
        if (path.startsWith("/data/local/tmp/")) {
            EXPECT_FALSE(simulator->files().stat(path)) << "removed after a failure too";
        }
    }
}

TEST_F(FileTransferPhoneTest, ACancelledPushLeavesNothingAndTheNextFileGoes)
{
    phonesim::SimulatorOptions options;
    options.faults.ackDelayMs = 50; // slow enough to cancel in the middle: 64 packets, 3 s
    start(options);
    queue.drop({file("big.bin", QByteArray(64 * 1024 * 1024, 'b')), file("small.txt", "small")});
    ASSERT_TRUE(test::spinUntil([&] {
        return queue.data(queue.index(0), FileTransferQueue::BytesRole).toLongLong() > 0;
    }, 30s));
    queue.cancel(0);
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state(0), State::Cancelled);
    EXPECT_EQ(state(1), State::Done);
    EXPECT_FALSE(pushes().contains("/sdcard/Download/big.bin"));
    EXPECT_FALSE(simulator->files().stat("/sdcard/Download/big.bin"));
    EXPECT_EQ(pushes().value("/sdcard/Download/small.txt"), sha("small"));
}

// A drop with nothing to send queues nothing and says why, each case in its own words; a
// session starting clears the notice.
TEST_F(FileTransferPhoneTest, ADropWithNothingToSendSaysWhy)
{
    start();
    struct Case {
        const char *name;
        bool session;
        QList<QUrl> urls;
    };
    const Case cases[] = {
        {"no session", false, {file("a.txt", "a")}},
        {"no file list", true, {}},
        {"no local file", true, {QUrl("https://example.org/App.apk"), QUrl("sftp://host/notes.txt")}},
    };
    QStringList notices;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        queue.setSessionRunning(c.session);
        EXPECT_EQ(queue.drop(c.urls), 0);
        EXPECT_EQ(queue.count(), 0);
        EXPECT_FALSE(queue.notice().isEmpty());
        EXPECT_FALSE(notices.contains(queue.notice())) << queue.notice().toStdString();
        notices << queue.notice();
    }
    queue.setSessionRunning(false);
    queue.setSessionRunning(true);
    EXPECT_TRUE(queue.notice().isEmpty());
}

// Only regular files go: a FIFO (whose open would wait for a writer), a link to a device (which
// never ends) and a socket are refused at the drop with a notice, and the rest goes on.
TEST_F(FileTransferPhoneTest, WhatIsNotARegularFileIsRefused)
{
    start();
    const QString fifo = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.bin");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    QLocalServer socket;
    ASSERT_TRUE(socket.listen(dir.filePath("socket")));
    const int queued = queue.drop({QUrl::fromLocalFile(fifo), QUrl::fromLocalFile(zero),
                                   QUrl::fromLocalFile(socket.fullServerName()), file("ok.txt", "ok")});
    ASSERT_EQ(queued, 4);
    EXPECT_TRUE(queue.notice().contains(QStringLiteral("普通文件"))) << queue.notice().toStdString();
    ASSERT_TRUE(waitIdle());
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(state(row), State::Failed) << row;
    EXPECT_EQ(state(3), State::Done);
    EXPECT_EQ(pushes().keys(), QStringList{"/sdcard/Download/ok.txt"});

}

// A file larger than the phone's free space is not sent; one that fits still goes.
TEST_F(FileTransferPhoneTest, AFileLargerThanThePhonesFreeSpaceIsRefused)
{
    phonesim::SimulatorOptions options;
    options.freeBytes = 4096;
    start(options);
    queue.drop({file("big.bin", QByteArray(8192, 'b')), file("small.txt", "small")});
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state(0), State::Failed);
    EXPECT_TRUE(message(0).contains(QStringLiteral("空间不足"))) << message(0).toStdString();
    EXPECT_TRUE(queue.notice().contains(QStringLiteral("big.bin"))) << queue.notice().toStdString();
    EXPECT_EQ(state(1), State::Done);
    EXPECT_EQ(pushes().keys(), QStringList{"/sdcard/Download/small.txt"});
}

// The phone goes away in the middle of a push, its owner dropping it at once (as the device
// manager does): the entry fails as a lost phone, the next one too, and nothing else breaks.
TEST_F(FileTransferPhoneTest, ThePhoneGoingAwayMidPushFailsTheEntryClearly)
{
    phonesim::SimulatorOptions options;
    options.faults.ackDelayMs = 50; // 64 packets, 3 s
    start(options);
    queue.drop({file("big.bin", QByteArray(64 * 1024 * 1024, 'b')), file("App.apk", "package")});
    ASSERT_TRUE(test::spinUntil([&] {
        return queue.data(queue.index(0), FileTransferQueue::BytesRole).toLongLong() > 0;
    }, 30s));
    device->close();
    device.reset();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state(0), State::Failed);
    EXPECT_EQ(message(0), QStringLiteral("手机已断开连接"));
    EXPECT_EQ(state(1), State::Failed);
    EXPECT_EQ(message(1), QStringLiteral("手机已断开连接"));
    EXPECT_EQ(queue.device(), nullptr);
    EXPECT_TRUE(pmCommands().isEmpty());
    EXPECT_FALSE(pushes().contains("/sdcard/Download/big.bin"));
}
