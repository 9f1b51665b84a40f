// The user texts, chosen by the failure's kind: the panel's connection rows and the device
// view's notices. The message text never decides.
#include "core/error.h"
#include "e2e/ui/latin_words.h"
#include "ui/models/user_texts.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vexmira;
using namespace vexmira::ui;

namespace {

const char *const kOtherClient = "这通常是已经运行了其他 ADB 客户端导致的。通过运行 `adb kill-server` "
                                 "命令来终止其他 ADB 进程，然后再重新连接当前设备。";

TEST(ConnectionFailureText, EachRowFromTheKindThatProducesIt)
{
    const struct {
        const char *name;
        Error failure;
        const char *title;
        const char *detail; // nullptr: only checked to be set
        bool append;
    } cases[] = {
        {"phone asked to authenticate again", Error("Unknown command: 48545541", ErrorKind::UnknownCommand),
         "设备连接失败：未知命令", "请确保设备支持 ADB 调试，并且已在开发者选项中启用 USB 调试。", false},
        {"cancelled transfer", Error("The transfer was cancelled.", ErrorKind::Cancelled),
         "设备连接失败：USB 传输被取消", "请重新插拔设备并重试。如果问题持续，请尝试重启设备。", false},
        {"refused authentication", Error("No authenticator can handle the request", ErrorKind::AuthRefused),
         "设备认证失败：无法处理认证请求",
         "请检查设备上的 ADB 授权设置。在设备上点击\"允许 USB 调试\"对话框，然后重试连接。", false},
        {"no udev rule", Error("Access denied (insufficient permissions)", ErrorKind::PermissionError),
         "设备连接失败：没有 USB 访问权限", nullptr, false},
        {"busy interface", Error("Failed to connect to device.", ErrorKind::InterfaceBusy), "设备连接失败",
         kOtherClient, true},
        {"handshake cut short", Error("Connection closed unexpectedly", ErrorKind::NetworkError),
         "设备连接失败", kOtherClient, true},
        // The texts of the old rows decide nothing without their kinds.
        {"unknown-command text alone", Error("Unknown command: 48545541"), "设备连接失败", kOtherClient, true},
        {"cancelled text alone", Error("The transfer was cancelled."), "设备连接失败", kOtherClient, true},
        {"authenticator text alone", Error("No authenticator can handle the request"), "设备连接失败",
         kOtherClient, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const UserText text = connectionFailureText(c.failure, HostSystem::Linux);
        EXPECT_EQ(text.title, QString::fromUtf8(c.title));
        if (c.detail)
            EXPECT_EQ(text.detail, QString::fromUtf8(c.detail));
        else
            EXPECT_TRUE(text.detail.contains("sudo apt install android-sdk-platform-tools-common")
                        && text.detail.contains("sudo udevadm control --reload-rules && sudo udevadm trigger"));
        EXPECT_EQ(text.appendDetail, c.append);
    }
    // On Windows the permission row is about the WinUSB driver; the others read the same.
    const UserText driver = connectionFailureText(Error("no driver", ErrorKind::PermissionError),
                                                  HostSystem::Windows);
    EXPECT_EQ(driver.title, QStringLiteral("设备连接失败：缺少 USB 驱动"));
    EXPECT_TRUE(driver.detail.contains(QStringLiteral("WinUSB")) && !driver.detail.contains(QStringLiteral("udev")));
    EXPECT_EQ(connectionFailureText(Error("busy", ErrorKind::InterfaceBusy), HostSystem::Windows).detail,
              QString::fromUtf8(kOtherClient));
    // Failures that are not the program's own error type take the general row.
    EXPECT_EQ(connectionFailureText(std::runtime_error("bad_alloc")).title, QStringLiteral("设备连接失败"));
}

TEST(SessionFailureText, EachNoticeNamesItsFailureAndCarriesTheDetail)
{
    const struct {
        const char *name;
        Error failure;
        const char *title;
        const char *mentions; // the text carries this
    } cases[] = {
        {"no server file", Error("server file not bundled", ErrorKind::ServerFileMissing), "缺少投屏服务器文件",
         "server file not bundled"},
        {"checksum", Error("x", ErrorKind::ServerChecksumMismatch, "SHA-256 differs"), "投屏服务器文件校验失败",
         "SHA-256 differs"},
        {"offline download",
         Error("download failed", ErrorKind::ServerDownloadFailed, "https://example/s; --server-file PATH"),
         "投屏服务器下载失败", "--server-file PATH"},
        {"push refused", Error("couldn't create file", ErrorKind::PushRefused, "couldn't create file: Read-only"),
         "手机拒绝了服务器文件", "Read-only"},
        {"server exited", Error("scrcpy server exited prematurely", ErrorKind::ServerExited, "[server] ERROR: boom"),
         "投屏服务器启动后退出", "[server] ERROR: boom"},
        {"stream cut", Error("Video stream ended", ErrorKind::StreamBroken), "视频流中断", "Video stream ended"},
        {"decoder", Error("Invalid data", ErrorKind::DecoderFailed), "视频解码失败", "Invalid data"},
        {"no picture in time", Error("The server did not start streaming in time", ErrorKind::LaunchTimedOut),
         "投屏启动超时", "did not start streaming in time"},
        {"anything else", Error("启动 scrcpy 客户端失败"), "投屏失败", "启动 scrcpy 客户端失败"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const UserText text = sessionFailureText(c.failure);
        EXPECT_EQ(text.title, QString::fromUtf8(c.title));
        // The failure's own words wait behind "详情"; the text says what to do, in Chinese.
        EXPECT_TRUE(text.technical.contains(QString::fromUtf8(c.mentions))) << text.technical.toStdString();
        EXPECT_FALSE(text.detail.contains(QString::fromUtf8(c.mentions))) << text.detail.toStdString();
        EXPECT_TRUE(text.detail.contains("请")) << "says what to do: " << text.detail.toStdString();
        EXPECT_TRUE(text.retry);
    }
    // Where the program cannot get the server file, the text says where to get it and how
    // to hand it over.
    for (ErrorKind kind : {ErrorKind::ServerFileMissing, ErrorKind::ServerChecksumMismatch,
                           ErrorKind::ServerDownloadFailed}) {
        const UserText text = sessionFailureText(Error("x", kind));
        EXPECT_TRUE(text.detail.contains("选择文件…") && text.detail.contains("github.com/Genymobile/scrcpy/releases"))
            << text.detail.toStdString();
    }
}

TEST(ConnectionFailureText, ANetworkDeviceGetsNetworkAdvice)
{
    for (ErrorKind kind : {ErrorKind::NetworkError, ErrorKind::InterfaceBusy, ErrorKind::Generic}) {
        const UserText text = connectionFailureText(Error("Connection refused", kind), HostSystem::Linux,
                                                    "192.168.1.20:5555");
        EXPECT_TRUE(text.title.contains("192.168.1.20:5555"));
        for (const char *advice : {"端口", "adb tcpip", "同一网络"})
            EXPECT_TRUE(text.detail.contains(QString::fromUtf8(advice))) << advice;
        EXPECT_FALSE(text.detail.contains("kill-server")) << "USB advice for a network device";
        EXPECT_EQ(text.technical, "Connection refused");
    }
    // The phone's own refusal is the same answer over either link.
    EXPECT_EQ(connectionFailureText(Error("no", ErrorKind::AuthRefused), HostSystem::Linux, "h:1").title,
              QStringLiteral("设备认证失败：无法处理认证请求"));
}

// Wireless news belongs to network devices: a USB phone's failure of the same kind keeps the
// USB text, while a wireless phone (listed by its name on the network) gets the wireless one.
TEST(ConnectionFailureText, WirelessNewsOnlyForNetworkDevices)
{
    for (ErrorKind kind : {ErrorKind::NotFoundError, ErrorKind::TimedOut}) {
        EXPECT_EQ(connectionFailureText(Error("x", kind), HostSystem::Linux).title, QStringLiteral("设备连接失败"));
        EXPECT_NE(connectionFailureText(Error("x", kind), HostSystem::Linux, "adb-phone-1").title,
                  QStringLiteral("设备连接失败"));
    }
    const UserText refused = connectionFailureText(Error("x", ErrorKind::TlsRefused), HostSystem::Linux, "adb-phone-1");
    EXPECT_EQ(refused.title, QStringLiteral("无线连接被拒绝：这台电脑尚未配对"));
    EXPECT_EQ(refused.technical, "x");
}

TEST(DisconnectionText, SaysWhatHappensNext)
{
    EXPECT_TRUE(disconnectedText("Pixel", 1, 3).detail.contains("1/3"));
    EXPECT_TRUE(disconnectedText("Pixel", 1, 3).title.contains("Pixel"));
    EXPECT_FALSE(disconnectedText("Pixel", 1, 3).retry) << "the program retries by itself";
    EXPECT_TRUE(reconnectFailedText("Pixel").detail.contains("返回设备列表"));
    EXPECT_TRUE(reconnectFailedText("Pixel").retry);
    EXPECT_TRUE(recordingFailedText("/home/u/Downloads/Recording.webm", "No space").detail.contains(
        "/home/u/Downloads/Recording.webm"));
}

// Every text of the table, for every kind of failure, is Chinese but for the names and
// commands it quotes; the failure's own (English) words stay in `technical`.
TEST(UserTexts, AreChineseForEveryKind)
{
    const QString english = QStringLiteral("Something failed: the reason in English");
    QStringList shown;
    for (int k = 0; k <= int(ErrorKind::SettingsDamaged); ++k) {
        const Error failure(english, ErrorKind(k), english);
        for (HostSystem system : {HostSystem::Linux, HostSystem::Windows})
            for (const QString &address : {QString(), QStringLiteral("192.168.1.5:5555")}) {
                const UserText t = connectionFailureText(failure, system, address);
                shown << t.title << t.detail;
                EXPECT_EQ(t.technical, english);
            }
        const UserText audio = audioFailureText(failure);
        shown << audio.title << audio.detail;
        // Advice quotes what it is about (a path, the phone's encoder names, a size): data,
        // not words; the rest must be Chinese.
        const bool advice = k >= int(ErrorKind::InjectionRefused);
        const UserText session = sessionFailureText(failure);
        shown << session.title << (advice ? QString(session.detail).remove(english) : session.detail);
        const UserText advised = adviceText(failure);
        shown << advised.title << QString(advised.detail).remove(english);
    }
    for (const UserText &t : {disconnectedText("Pixel", 0, 3), disconnectedText("Pixel", 2, 3),
                              reconnectFailedText("Pixel"), recordingFailedText("/no/such/dir/a.webm", english),
                              savedElsewhereText("/tmp/a.png", false, false, "/home/u/Downloads", english),
                              screenshotFailedText("/home/u/Downloads", english)})
        shown << t.title << t.detail;
    shown << texts::deviceListFailedTitle() << texts::deviceListFailedDetail() << texts::addDeviceFailedTitle()
          << texts::addUsbDeviceFailedDetail() << texts::addNetworkDeviceFailedDetail() << texts::deviceLostTitle()
          << texts::deviceLostDetail() << texts::deviceLostMessage("Pixel") << texts::autoReconnectFailedTitle()
          << texts::autoReconnectFailedDetail() << texts::usbUnavailableTitle() << texts::usbUnavailableDetail()
          << texts::startDeviceMissingTitle() << texts::startDeviceMissingDetail("SERIAL1")
          << texts::waitingForApproval() << texts::approvalWaitTitle() << texts::approvalWaitDetail("Pixel")
          << texts::pickServerFileButton() << texts::pickServerFileTitle() << texts::demoSettingsNote();
    for (const QString &text : shown)
        EXPECT_EQ(test::latinWords(QString(text).remove("Pixel").remove("SERIAL1")), QStringList()) << text.toStdString();
}

// The system's reasons a file could not be saved, as the notices say them; an unknown one
// stands as it came.
TEST(SaveFailureText, TheSystemsReasonInChinese)
{
    const struct {
        const char *message;
        const char *reason;
    } cases[] = {
        {"Cannot write the recording: No space left on device", "磁盘已满"},
        {"Cannot write the recording: File too large", "文件超过了系统允许的大小"},
        {"Cannot create /media/x/a.png: Read-only file system", "磁盘是只读的"},
        {"Cannot create /home/u/Downloads/a.png: Permission denied", "没有写入权限"},
        {"Cannot use the folder /d: it is a link to /gone, which does not exist", "不存在的文件夹"},
        {"Cannot use the folder /d: Not a directory", "不是文件夹"},
        {"Cannot write: Input/output error", "Cannot write: Input/output error"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(saveFailureReason(c.message).contains(QString::fromUtf8(c.reason))) << c.message;
    const UserText elsewhere = savedElsewhereText("/tmp/a.png", false, false, "/home/u/Downloads",
                                                  "Cannot use the folder /home/u/Downloads: Not a directory");
    EXPECT_TRUE(elsewhere.detail.contains("/home/u/Downloads"));
    EXPECT_TRUE(elsewhere.detail.contains("/tmp/a.png"));
    EXPECT_EQ(savedText("/home/u/Downloads/Recording 1.webm", true).detail, "Recording 1.webm");
}

} // namespace
