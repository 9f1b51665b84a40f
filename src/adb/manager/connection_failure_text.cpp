/*
 * Turns an exception into a title and advice for the user by testing rows from top to bottom,
 * where the first match wins. Several rows depend on the exact wording of messages thrown
 * elsewhere, so changing such a message sends its failure to the general row at the end.
 */
#include "adb/manager/connection_failure_text.h"

#include "core/error.h"

namespace vexmira::adb {

ConnectionFailureText connectionFailureText(const std::exception &failure)
{
    const QString message = errorText(failure);
    // The pointer form of the cast gives null for other exception types, which then count as
    // Generic.
    const auto *error = dynamic_cast<const Error *>(&failure);
    const ErrorKind kind = error ? error->kind() : ErrorKind::Generic;

    if (message.contains(QLatin1String("Unknown command: 48545541")))
        return {QStringLiteral("设备连接失败：未知命令"),
                QStringLiteral("请确保设备支持 ADB 调试，并且已在开发者选项中启用 USB 调试。")};
    // The kind alone is not enough: DeviceManager also uses Cancelled for an attempt replaced by a
    // newer one.
    if (kind == ErrorKind::Cancelled && message.contains(QLatin1String("The transfer was cancelled")))
        return {QStringLiteral("设备连接失败：USB 传输被取消"),
                QStringLiteral("请重新插拔设备并重试。如果问题持续，请尝试重启设备。")};
    if (message.contains(QLatin1String("No authenticator can handle the request")))
        return {QStringLiteral("设备认证失败：无法处理认证请求"),
                QStringLiteral("请检查设备上的 ADB 授权设置。在设备上点击\"允许 USB 调试\"对话框，"
                               "然后重试连接。")};
    // Without a udev rule Linux refuses to open the device; the advice about other ADB
    // clients would send the user the wrong way.
    if (kind == ErrorKind::PermissionError)
        return {QStringLiteral("设备连接失败：没有 USB 访问权限"),
                QStringLiteral("系统拒绝访问该 USB 设备。请安装 android-sdk-platform-tools-common "
                               "软件包（其中含 Android 设备的 udev 规则：sudo apt install "
                               "android-sdk-platform-tools-common），再用 sudo udevadm control --reload-rules "
                               "&& sudo udevadm trigger 重新加载规则，确认当前用户属于 plugdev 组，"
                               "然后重新插拔设备并重试。")};
    // Only this row sets appendDetail; the others leave it false.
    return {QStringLiteral("设备连接失败"),
            QStringLiteral("这通常是已经运行了其他 ADB 客户端导致的。通过运行 `adb kill-server` "
                           "命令来终止其他 ADB 进程，然后再重新连接当前设备。"),
            true};
}

} // namespace vexmira::adb
