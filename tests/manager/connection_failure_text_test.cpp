// The panel's title and detail for each way a connection fails.
#include "adb/manager/connection_failure_text.h"
#include "core/error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vexmira;
using vexmira::adb::connectionFailureText;

namespace {

struct Case {
    const char *name;
    Error failure;
    const char *title;
    const char *detail;
    bool append;
};

const char *const kOtherClient = "这通常是已经运行了其他 ADB 客户端导致的。通过运行 `adb kill-server` "
                                 "命令来终止其他 ADB 进程，然后再重新连接当前设备。";

TEST(ConnectionFailureText, EachRowFromTheFailureThatProducesIt)
{
    const Case cases[] = {
        {"unknown command", Error("Unknown command: 48545541"), "设备连接失败：未知命令",
         "请确保设备支持 ADB 调试，并且已在开发者选项中启用 USB 调试。", false},
        {"unknown command inside a longer text", Error("处理数据包出错: Unknown command: 48545541", ErrorKind::NetworkError),
         "设备连接失败：未知命令", "请确保设备支持 ADB 调试，并且已在开发者选项中启用 USB 调试。", false},
        {"cancelled transfer", Error("The transfer was cancelled.", ErrorKind::Cancelled),
         "设备连接失败：USB 传输被取消", "请重新插拔设备并重试。如果问题持续，请尝试重启设备。", false},
        {"refused authentication", Error("No authenticator can handle the request"),
         "设备认证失败：无法处理认证请求",
         "请检查设备上的 ADB 授权设置。在设备上点击\"允许 USB 调试\"对话框，然后重试连接。", false},
        {"busy interface",
         Error("Failed to connect to device. Please check if the device is connected and try again.",
               ErrorKind::NetworkError),
         "设备连接失败", kOtherClient, true},
        {"handshake cut short", Error("Connection closed unexpectedly", ErrorKind::NetworkError),
         "设备连接失败", kOtherClient, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto text = connectionFailureText(c.failure);
        EXPECT_EQ(text.title, QString::fromUtf8(c.title));
        EXPECT_EQ(text.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(text.appendDetail, c.append);
    }
}

TEST(ConnectionFailureText, TheKindDecidesWhereTheTextAloneDoesNot)
{
    // The cancelled-transfer row needs the cancelled kind: the same text as a plain failure
    // falls through to the general row.
    EXPECT_EQ(connectionFailureText(Error("The transfer was cancelled.")).title, QStringLiteral("设备连接失败"));
    // A refused open on Linux names the missing access and the way to grant it.
    const auto permission =
        connectionFailureText(Error("Access denied (insufficient permissions)", ErrorKind::PermissionError));
    EXPECT_EQ(permission.title, QStringLiteral("设备连接失败：没有 USB 访问权限"));
    EXPECT_TRUE(permission.detail.contains("sudo apt install android-sdk-platform-tools-common"));
    EXPECT_TRUE(permission.detail.contains("sudo udevadm control --reload-rules && sudo udevadm trigger"));
    EXPECT_TRUE(permission.detail.contains("重新插拔"));
    // The text rows are tested first: a refused key offer stays an authentication failure
    // whatever its kind.
    EXPECT_EQ(connectionFailureText(Error("No authenticator can handle the request", ErrorKind::PermissionError)).title,
              QStringLiteral("设备认证失败：无法处理认证请求"));
    // Failures that are not the program's own error type take the general row.
    EXPECT_EQ(connectionFailureText(std::runtime_error("bad_alloc")).title, QStringLiteral("设备连接失败"));
}

} // namespace
