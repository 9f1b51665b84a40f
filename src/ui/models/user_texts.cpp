#include "ui/models/user_texts.h"

#include <QFileInfo>
#include <QHash>

namespace vexmira::ui {

namespace {

// What the failure says beyond its kind: its detail, else its console message.
QString reasonOf(const Error &error)
{
    return error.detail().isEmpty() ? error.message() : error.detail();
}

// A save failure's reason in Chinese, in brackets, when the table knows it; else nothing (the
// system's own words go behind "详情").
QString knownReason(const QString &message)
{
    const QString reason = saveFailureReason(message);
    return reason == message ? QString() : QStringLiteral("（%1）").arg(reason);
}

} // namespace

namespace {

// A network device's failure: the address, the port, network debugging on the phone, the
// same network. The USB rows (other ADB clients, udev) would send the user the wrong way.
UserText networkFailureText(const QString &address)
{
    return {QStringLiteral("无法连接网络设备 %1").arg(address),
            QStringLiteral("请确认：地址和端口正确（例如 192.168.1.5:5555）；手机与电脑连接在同一网络中；"
                           "手机已开启网络调试（先用数据线连接手机，在电脑上运行 adb tcpip 5555，"
                           "再拔下数据线）。然后再次点击该设备。"),
            false, true};
}

UserText usbConnectionFailureText(ErrorKind kind, HostSystem system)
{
    switch (kind) {
    case ErrorKind::UnknownCommand:
        return {QStringLiteral("设备连接失败：未知命令"),
                QStringLiteral("请确保设备支持 ADB 调试，并且已在开发者选项中启用 USB 调试。")};
    case ErrorKind::Cancelled:
        return {QStringLiteral("设备连接失败：USB 传输被取消"),
                QStringLiteral("请重新插拔设备并重试。如果问题持续，请尝试重启设备。")};
    case ErrorKind::AuthRefused:
        return {QStringLiteral("设备认证失败：无法处理认证请求"),
                QStringLiteral("请检查设备上的 ADB 授权设置。在设备上点击\"允许 USB 调试\"对话框，"
                               "然后重试连接。")};
    // Without a udev rule Linux refuses to open the device, without the WinUSB driver Windows
    // does; the advice about other ADB clients would send the user the wrong way.
    case ErrorKind::PermissionError:
        if (system == HostSystem::Windows)
            return {QStringLiteral("设备连接失败：缺少 USB 驱动"),
                    QStringLiteral("Windows 没有为手机的 ADB 接口加载 WinUSB 驱动。请安装手机厂商的 USB "
                                   "驱动或 Google USB 驱动程序（Google USB Driver），然后重新插拔设备并重试。")};
        return {QStringLiteral("设备连接失败：没有 USB 访问权限"),
                QStringLiteral("系统拒绝访问该 USB 设备。请安装 android-sdk-platform-tools-common "
                               "软件包（其中含 Android 设备的 udev 规则：sudo apt install "
                               "android-sdk-platform-tools-common），再用 sudo udevadm control --reload-rules "
                               "&& sudo udevadm trigger 重新加载规则，确认当前用户属于 plugdev 组，"
                               "然后重新插拔设备并重试。")};
    default:
        return {QStringLiteral("设备连接失败"),
                QStringLiteral("这通常是已经运行了其他 ADB 客户端导致的。通过运行 `adb kill-server` "
                               "命令来终止其他 ADB 进程，然后再重新连接当前设备。"),
                true};
    }
}

} // namespace

UserText connectionFailureText(const std::exception &failure, HostSystem system, const QString &networkAddress)
{
    const ErrorKind kind = errorKind(failure);
    // A phone not found on the network, or a TLS handshake that ran out of time, is news of a
    // network device only; a phone refusing this computer's key can only be met over TLS.
    if (auto wireless = wirelessConnectionFailureText(failure);
        wireless && (!networkAddress.isEmpty() || kind == ErrorKind::TlsRefused)) {
        wireless->technical = errorText(failure);
        return *wireless;
    }
    UserText text = !networkAddress.isEmpty() && kind != ErrorKind::AuthRefused
                        ? networkFailureText(networkAddress)
                        : usbConnectionFailureText(kind, system);
    text.technical = errorText(failure);
    return text;
}

namespace {

// Where the server file comes from when the program cannot fetch it.
QString serverFileSource()
{
    return QStringLiteral("请在能上网的电脑上从 scrcpy 项目的发布页下载 scrcpy-server-v2.6.1（71112 字节）："
                          "https://github.com/Genymobile/scrcpy/releases/tag/v2.6.1 ，"
                          "然后点击“选择文件…”选中它。文件经校验后会保存下来，以后无需再选。");
}

} // namespace

// Wireless debugging.
UserText pairingFailureText(const Error &error)
{
    switch (error.kind()) {
    case ErrorKind::PairingRefused:
        return {QStringLiteral("配对码错误"),
                QStringLiteral("手机没有接受这个配对码。请核对手机上“使用配对码配对设备”显示的六位配对码，"
                               "然后重试。"),
                false, true};
    case ErrorKind::TimedOut:
        return {QStringLiteral("配对超时"),
                QStringLiteral("在限定时间内没有完成配对。请确认手机仍显示配对码或二维码，且与电脑在同一网络，"
                               "然后重试。"),
                false, true};
    case ErrorKind::NotFoundError:
        return {QStringLiteral("未在网络上找到手机"),
                QStringLiteral("局域网中没有这台手机的配对服务。请确认手机与电脑在同一网络，"
                               "并在手机的“无线调试”中打开配对窗口。"),
                false, true};
    default: {
        UserText text{QStringLiteral("配对失败"),
                      QStringLiteral("无法与手机的配对端口完成配对。请核对地址和端口，确认手机仍显示配对码，然后重试。"),
                      false, true};
        text.technical = reasonOf(error);
        return text;
    }
    }
}

std::optional<UserText> wirelessConnectionFailureText(const std::exception &failure)
{
    switch (errorKind(failure)) {
    case ErrorKind::TlsRefused:
        return UserText{QStringLiteral("无线连接被拒绝：这台电脑尚未配对"),
                        QStringLiteral("手机不信任这台电脑的密钥（从未配对，或已在手机上撤销）。"
                                       "请通过“+”→“无线配对”重新配对，然后再连接。")};
    case ErrorKind::NotFoundError:
        return UserText{QStringLiteral("未在网络上找到手机"),
                        QStringLiteral("局域网中没有这台手机的无线调试服务。请确认手机与电脑在同一网络，"
                                       "且已在开发者选项中打开“无线调试”，然后重试。"),
                        false, true};
    case ErrorKind::TimedOut:
        return UserText{QStringLiteral("无线连接超时"),
                        QStringLiteral("手机没有在限定时间内完成加密连接。请确认手机的“无线调试”仍已打开，然后重试。"),
                        false, true};
    default:
        return std::nullopt;
    }
}

UserText sessionFailureText(const Error &error)
{
    const QString reason = reasonOf(error);
    UserText text = [&]() -> UserText {
        switch (error.kind()) {
        case ErrorKind::ServerFileMissing:
            return {QStringLiteral("缺少投屏服务器文件"),
                    QStringLiteral("找不到可推送到手机的投屏服务器文件（scrcpy-server v2.6.1），或文件无法读取。")
                        + serverFileSource()};
        case ErrorKind::ServerChecksumMismatch:
            return {QStringLiteral("投屏服务器文件校验失败"),
                    QStringLiteral("该文件不是官方的 scrcpy-server v2.6.1（大小或校验值不符），已拒绝使用。")
                        + serverFileSource()};
        case ErrorKind::ServerDownloadFailed:
            return {QStringLiteral("投屏服务器下载失败"),
                    QStringLiteral("第一次投屏需要从网上下载投屏服务器文件，但无法连接下载地址（网络不通或被拦截）。")
                        + serverFileSource(),
                    false, true};
        case ErrorKind::PushRefused:
            return {QStringLiteral("手机拒绝了服务器文件"),
                    QStringLiteral("无法把服务器文件写入手机的 /data/local/tmp。请确认手机存储空间充足，"
                                   "重新插拔手机后点击“重试”。"),
                    false, true};
        case ErrorKind::ServerExited:
            return {QStringLiteral("投屏服务器启动后退出"),
                    QStringLiteral("投屏服务器在手机上没能开始录制屏幕。请解锁手机屏幕后点击“重试”；"
                                   "如果仍然失败，请重启手机。"),
                    false, true};
        case ErrorKind::StreamBroken:
            return {QStringLiteral("视频流中断"),
                    QStringLiteral("画面停在最后一帧。请点击“重试”重新投屏。"), false, true};
        case ErrorKind::LaunchTimedOut:
            return {QStringLiteral("投屏启动超时"),
                    QStringLiteral("手机上的投屏服务器没有按时发来画面，已停止启动。请解锁手机屏幕后点击“重试”；"
                                   "如果仍然超时，请重新连接手机。"),
                    false, true};
        case ErrorKind::DecoderFailed:
            return {QStringLiteral("视频解码失败"),
                    QStringLiteral("解码器无法处理手机发来的视频，画面停在最后一帧。请点击“重试”重新投屏。"),
                    false, true};
        default:
            if (UserText advice = adviceText(error); !advice.title.isEmpty())
                return advice;
            return {QStringLiteral("投屏失败"),
                    QStringLiteral("投屏没有成功。请点击“重试”；如果仍然失败，请重新插拔手机。"), false, true};
        }
    }();
    // A file the user can pick by hand is retried by picking it; the picker's button says so.
    if (error.kind() == ErrorKind::ServerFileMissing || error.kind() == ErrorKind::ServerChecksumMismatch)
        text.retry = true;
    if (text.technical.isEmpty())
        text.technical = reason;
    return text;
}

UserText disconnectedText(const QString &deviceName, int attempt, int maxAttempts)
{
    const QString title = QStringLiteral("设备 %1 已断开连接").arg(deviceName);
    if (attempt <= 0)
        return {title, QStringLiteral("画面停在最后一帧，即将自动重新连接。")};
    return {title, QStringLiteral("正在重新连接 %1/%2…… 手机回来后会自动继续投屏。")
                       .arg(attempt)
                       .arg(maxAttempts)};
}

UserText reconnectFailedText(const QString &deviceName)
{
    return {QStringLiteral("设备 %1 已断开连接").arg(deviceName),
            QStringLiteral("自动重连失败。请检查手机的连接，然后重试，或返回设备列表，"
                           "待手机重新出现后点击它。"),
            false, true};
}

UserText audioFailureText(const Error &error)
{
    if (error.kind() == ErrorKind::AudioDisabled)
        return {QStringLiteral("手机没有转发声音"),
                QStringLiteral("这台手机无法转发声音（需要 Android 11 或更高版本，且系统允许录制声音）。"
                               "画面不受影响。")};
    return {QStringLiteral("声音转发失败"),
            QStringLiteral("画面不受影响。请检查电脑的声音输出设备（例如耳机或扬声器是否已连接），"
                           "下次投屏时会再试一次。"),
            false, false, reasonOf(error)};
}

UserText recordingFailedText(const QString &path, const QString &message)
{
    if (!QFileInfo(path).isFile())
        return {QStringLiteral("录制已停止"),
                QStringLiteral("无法在此处创建录像文件：%1%2。请确认下载文件夹存在且可以写入，然后重新录制。")
                    .arg(path, knownReason(message)),
                false, false, message};
    return {QStringLiteral("录制已停止"),
            QStringLiteral("无法继续写入录像文件%1。已写入的部分保存在：%2，可以正常播放。请检查磁盘空间，然后重新录制。")
                .arg(knownReason(message), path),
            false, false, message};
}

QString saveFailureReason(const QString &message)
{
    static const struct {
        const char *system;
        const char16_t *reason;
    } reasons[] = {
        {"No space left on device", u"磁盘已满"},
        {"not enough space on the disk", u"磁盘已满"},
        {"File too large", u"文件超过了系统允许的大小"},
        {"Disk quota exceeded", u"磁盘配额已用完"},
        {"Read-only file system", u"磁盘是只读的"},
        {"Permission denied", u"没有写入权限"},
        {"Access is denied", u"没有写入权限"},
        {"which does not exist", u"这是一个指向不存在的文件夹的链接"},
        {"Not a directory", u"同名的文件占用了这个位置，它不是文件夹"},
        {"No such file or directory", u"文件夹不存在"},
    };
    for (const auto &r : reasons) {
        if (message.contains(QLatin1String(r.system), Qt::CaseInsensitive))
            return QString::fromUtf16(r.reason);
    }
    return message;
}

UserText savedText(const QString &path, bool recording)
{
    return {recording ? QStringLiteral("录像已保存") : QStringLiteral("截图已保存"), QFileInfo(path).fileName()};
}

UserText savedElsewhereText(const QString &path, bool recording, bool inProgress,
                            const QString &unwritableFolder, const QString &reason)
{
    const QString where = recording ? (inProgress ? QStringLiteral("录像正在保存到：") : QStringLiteral("录像已保存到："))
                                    : QStringLiteral("截图已保存到：");
    return {QStringLiteral("下载文件夹无法写入"),
            QStringLiteral("无法写入 %1%2。%3%4").arg(unwritableFolder, knownReason(reason), where, path), false, false,
            reason};
}

UserText screenshotFailedText(const QString &folder, const QString &message)
{
    return {QStringLiteral("截图未保存"),
            QStringLiteral("无法写入 %1%2，备用文件夹也无法写入。请检查磁盘空间和文件夹权限。")
                .arg(folder, knownReason(message)),
            false, false, message};
}

// The user's name of a session feature, by its featureName().
QString featureLabel(const QString &feature)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("input"), QStringLiteral("触控、按键和粘贴")},
        {QStringLiteral("clipboard"), QStringLiteral("剪贴板同步")},
        {QStringLiteral("recording"), QStringLiteral("录屏")},
        {QStringLiteral("sound"), QStringLiteral("声音")},
        {QStringLiteral("fileDrop"), QStringLiteral("拖放文件到手机")},
        {QStringLiteral("stats"), QStringLiteral("统计信息")},
    };
    return labels.value(feature, QStringLiteral("一项功能"));
}

UserText adviceText(const Error &advice)
{
    const QString detail = advice.detail();
    switch (advice.kind()) {
    case ErrorKind::InjectionRefused:
        return {QStringLiteral("手机拒绝了触摸和按键"),
                QStringLiteral("手机不允许模拟输入（INJECT_EVENTS）。小米等手机需要在开发者选项中同时打开"
                               "“USB 调试（安全设置）”，然后重试。"),
                false, true};
    case ErrorKind::OpusUnavailable:
        if (detail == QLatin1String("aac"))
            return {QStringLiteral("声音改用 AAC 格式转发"),
                    QStringLiteral("这台手机没有 Opus 编码器（Failed to initialize audio/opus），"
                                   "声音已改用 AAC 格式转发，录屏中的声音也是 AAC。")};
        return {QStringLiteral("手机没有 Opus 编码器"),
                QStringLiteral("这台手机无法用 Opus 格式编码声音，声音没有转发。画面不受影响。"), false, false,
                QStringLiteral("Failed to initialize audio/opus")};
    case ErrorKind::AudioNeedsUnlock:
        return {QStringLiteral("请先解锁手机屏幕"),
                QStringLiteral("Android 11 只在屏幕解锁时才能开始转发声音。请解锁手机后重试。"), false, true};
    case ErrorKind::VideoEncoderFailed:
        return {QStringLiteral("手机的视频编码器出错"),
                QStringLiteral("请在设置中填写另一个视频编码器（video_encoder），然后重试。")
                    + (detail.isEmpty() ? QString() : QStringLiteral("手机提供的编码器：") + detail),
                false, true};
    case ErrorKind::PasteRefused:
        return {QStringLiteral("无法粘贴这段文字"),
                QStringLiteral("Android 7 以下的手机只能粘贴英文字母、数字和符号（ASCII），这段文字含有其他字符。")};
    case ErrorKind::PasteTooLong:
        return {QStringLiteral("粘贴的文字太长"),
                QStringLiteral("一次最多粘贴 256 KiB 的文字，请分几次粘贴。")};
    case ErrorKind::DropRefused:
        return {QStringLiteral("无法发送此文件"),
                QStringLiteral("只能发送普通文件（不能是设备、管道、套接字或文件夹），且必须可以读取：") + detail};
    case ErrorKind::DropTooLarge:
        return {QStringLiteral("手机空间不足"),
                QStringLiteral("文件比手机的剩余空间还大，没有发送：") + detail};
    case ErrorKind::SettingsDamaged:
        return {QStringLiteral("设置文件已损坏"),
                QStringLiteral("无法读取设置文件，已恢复默认设置。损坏的文件保存在：") + detail};
    case ErrorKind::FeatureFailed:
        return {QStringLiteral("部分功能无法使用"),
                featureLabel(detail) + QStringLiteral("没有启动，画面和其他功能不受影响。请重试。"), false, true,
                advice.message()};
    default:
        return {};
    }
}

namespace texts {

QString deviceListFailedTitle() { return QStringLiteral("获取设备列表失败"); }
QString deviceListFailedDetail() { return QStringLiteral("无法读取 USB 设备列表。请检查设备连接并重试。"); }
QString addDeviceFailedTitle() { return QStringLiteral("添加设备失败"); }
QString addUsbDeviceFailedDetail()
{
    return QStringLiteral("无法打开设备选择。请确保设备已正确连接并启用了 USB 调试。");
}
QString addNetworkDeviceFailedDetail()
{
    return QStringLiteral("这不是有效的地址。请输入“主机:端口”形式的地址，例如 192.168.1.5:5555。");
}
QString deviceLostTitle() { return QStringLiteral("设备已断开连接"); }
QString deviceLostDetail() { return QStringLiteral("选中的设备已从列表中移除。请检查设备连接状态。"); }
QString deviceLostMessage(const QString &deviceName)
{
    return QStringLiteral("设备 ") + deviceName + QStringLiteral(" 已断开连接。请检查设备连接状态。");
}
QString autoReconnectFailedTitle() { return QStringLiteral("自动重连失败"); }
QString autoReconnectFailedDetail() { return QStringLiteral("请手动重试连接或检查设备状态。"); }
QString usbUnavailableTitle() { return QStringLiteral("无法访问 USB 设备"); }
QString usbUnavailableDetail()
{
    return QStringLiteral("USB 功能无法初始化：系统没有向本程序提供 USB 设备（例如在容器或沙盒中运行，"
                          "或 /dev/bus/usb 不可用），因此无法列出和连接 USB 手机。网络设备仍可添加和连接。");
}
QString startDeviceMissingTitle() { return QStringLiteral("未找到设备"); }
QString startDeviceMissingDetail(const QString &serial)
{
    return QStringLiteral("命令行指定的设备 %1 未连接或未获允许。请连接设备，或用“添加 USB 设备”允许它，然后点击它。")
        .arg(serial);
}
QString waitingForApproval() { return QStringLiteral("请在手机上点击“允许 USB 调试”"); }

QString approvalWaitTitle() { return QStringLiteral("请在手机上允许 USB 调试"); }
QString approvalWaitDetail(const QString &deviceName)
{
    return QStringLiteral("手机 %1 已连接，正在等待授权：请解锁手机，在“允许 USB 调试吗？”对话框中点击“允许”"
                          "（勾选“始终允许”后下次不再询问）。允许后会自动继续投屏。")
        .arg(deviceName);
}
QString pickServerFileButton() { return QStringLiteral("选择文件…"); }
QString pickServerFileTitle() { return QStringLiteral("选择投屏服务器文件 scrcpy-server-v2.6.1"); }
QStringList serverFileFilters()
{
    return {QStringLiteral("投屏服务器文件 (scrcpy-server*)"), QStringLiteral("所有文件 (*)")};
}
QString deviceChooserTitle() { return QStringLiteral("选择要配对的设备"); }
QString pairingAddressHint()
{
    return QStringLiteral("请输入手机“无线调试”→“使用配对码配对设备”中显示的 IP 地址和端口，例如 192.168.1.5 和 37215。");
}
QString recordButton(bool recording, const QString &time)
{
    return recording ? QStringLiteral("Recording ") + time : QStringLiteral("录制");
}
QString dropNoSession()
{
    return QStringLiteral("没有正在投屏的手机，拖入的文件不会发送。请先连接手机并开始投屏。");
}
QString dropNoFiles()
{
    return QStringLiteral("拖入的内容没有带来文件列表（拖动它的程序没有交出），没有发送任何文件。");
}
QString dropNotLocal() { return QStringLiteral("只能发送本机上的文件。"); }
QString dropFolder() { return QStringLiteral("不能发送文件夹"); }
QString dropNotRegular() { return QStringLiteral("不是普通文件，没有发送"); }
QString dropPhoneGone() { return QStringLiteral("手机已断开连接"); }
QString dropUnreadable(const QString &error) { return QStringLiteral("无法读取文件：%1").arg(error); }
QString dropCancelled() { return QStringLiteral("已取消"); }
QString dropInstalling() { return QStringLiteral("正在安装…"); }
QString dropSaved(const QString &remotePath) { return QStringLiteral("已保存到 %1").arg(remotePath); }
QString dropInstalled() { return QStringLiteral("安装成功"); }
QString dropInstallFailed(const QString &reason)
{
    return QStringLiteral("安装失败：%1").arg(reason.isEmpty() ? installNoReason() : reason);
}
QString installNoReason() { return QStringLiteral("pm 没有给出原因"); }
QString dropNoSpace(qint64 size, qint64 available)
{
    return QStringLiteral("手机空间不足：需要 %1 字节，剩余 %2 字节").arg(size).arg(available);
}
QString dropSendFailed(const QString &reason) { return QStringLiteral("发送失败：%1").arg(reason); }
QStringList statsLines(double receivedFps, double shownFps, double decodeMs, double latencyMs,
                       double bitRateMbps, quint64 dropped, quint64 waited)
{
    return {QStringLiteral("接收 %1 fps  显示 %2 fps").arg(receivedFps, 0, 'f', 1).arg(shownFps, 0, 'f', 1),
            QStringLiteral("解码 %1 ms  延迟 %2 ms").arg(decodeMs, 0, 'f', 1).arg(latencyMs, 0, 'f', 1),
            QStringLiteral("码率 %1 Mbit/s").arg(bitRateMbps, 0, 'f', 2),
            QStringLiteral("丢弃 %1 帧  等待解码 %2 次").arg(dropped).arg(waited)};
}

QString toolkitText(const QString &source)
{
    static const QHash<QString, QString> table = {
        {"OK", "确定"}, {"&OK", "确定"}, {"Cancel", "取消"}, {"&Cancel", "取消"}, {"Open", "打开"},
        {"&Open", "打开"}, {"Save", "保存"}, {"&Save", "保存"}, {"Close", "关闭"}, {"&Close", "关闭"},
        {"Yes", "是"}, {"&Yes", "是"}, {"No", "否"}, {"&No", "否"}, {"Apply", "应用"}, {"Reset", "重置"},
        {"Help", "帮助"}, {"Name", "名称"}, {"Size", "大小"}, {"Type", "类型"}, {"Kind", "类型"},
        {"Date Modified", "修改日期"}, {"Computer", "计算机"}, {"My Computer", "计算机"}, {"Folder", "文件夹"},
        {"File Folder", "文件夹"}, {"File", "文件"}, {"%1 File", "%1 文件"}, {"Back", "后退"},
        {"Forward", "前进"}, {"Parent Directory", "上一级文件夹"}, {"Create New Folder", "新建文件夹"},
        {"New Folder", "新建文件夹"}, {"&New Folder", "新建文件夹"}, {"List View", "列表视图"},
        {"Detail View", "详细视图"}, {"Look in:", "位置："}, {"File name:", "文件名："},
        {"File &name:", "文件名："},
        {"Files of type:", "文件类型："}, {"&Rename", "重命名"}, {"&Delete", "删除"},
        {"Show &hidden files", "显示隐藏文件"}, {"Recent Places", "最近访问"}, {"Sidebar", "侧栏"},
        {"All Files (*)", "所有文件 (*)"}, {"&Choose", "选择"}, {"Directory:", "文件夹："},
    };
    return table.value(source);
}

QString demoSettingsNote()
{
    return QStringLiteral("演示模式：连接的是模拟手机，本次的设置保存在临时文件夹中，程序退出后不会保留。");
}

} // namespace texts

} // namespace vexmira::ui
