// The device view's notice: which news replaces which, and where its retry goes.
#include "ui/models/device_notice.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace vexmira;
using vexmira::ui::DeviceNotice;

namespace {

TEST(DeviceNotice, WhileThePhoneIsAwayOnlyNewsAboutThePhoneReplacesTheNotice)
{
    DeviceNotice notice;
    EXPECT_FALSE(notice.shown());

    notice.showSessionFailure(Error("x", ErrorKind::PushRefused, "Read-only"));
    EXPECT_EQ(notice.kind(), "pushRefused");
    EXPECT_EQ(notice.type(), "error");
    EXPECT_TRUE(notice.canRetry());

    // A link failure is the phone going away: the disconnection notice tells it.
    notice.showSessionFailure(Error("closed", ErrorKind::DeviceGone));
    notice.showSessionFailure(Error("reset", ErrorKind::NetworkError));
    EXPECT_EQ(notice.kind(), "pushRefused");

    notice.showDisconnected("Pixel");
    EXPECT_EQ(notice.kind(), "disconnected");
    EXPECT_EQ(notice.type(), "warning");
    // The stream and the server end with the phone: no notice of theirs replaces it.
    for (ErrorKind kind : {ErrorKind::StreamBroken, ErrorKind::ServerExited, ErrorKind::DecoderFailed})
        notice.showSessionFailure(Error("ended", kind));
    notice.showRecordingFailed("/tmp/r.webm", "gone");
    EXPECT_EQ(notice.kind(), "disconnected");

    notice.showReconnecting("Pixel", 2, 3);
    EXPECT_EQ(notice.kind(), "reconnecting");
    EXPECT_EQ(notice.reconnectAttempt(), 2);
    EXPECT_TRUE(notice.text().contains("2/3"));
    EXPECT_FALSE(notice.canRetry());

    notice.showReconnectFailed("Pixel");
    EXPECT_EQ(notice.kind(), "reconnectFailed");
    EXPECT_TRUE(notice.canGoBack());

    notice.clear();
    EXPECT_FALSE(notice.shown());
    EXPECT_EQ(notice.reconnectAttempt(), 0);
}

// The phone's sound failing is a warning of its own, and the least news of all: it shows only
// where nothing else is shown, and anything else replaces it.
TEST(DeviceNotice, NoSoundIsAWarningThatGivesWayToEveryOtherNotice)
{
    DeviceNotice notice;
    notice.showAudioFailure(Error("Audio disabled by the device", ErrorKind::AudioDisabled));
    EXPECT_EQ(notice.kind(), "audioDisabled");
    EXPECT_EQ(notice.type(), "warning");
    EXPECT_FALSE(notice.canRetry());
    EXPECT_TRUE(notice.text().contains("Android 11"));

    notice.showSessionFailure(Error("cut", ErrorKind::StreamBroken));
    EXPECT_EQ(notice.kind(), "streamBroken");
    notice.showAudioFailure(Error("No sound output device", ErrorKind::AudioFailed));
    EXPECT_EQ(notice.kind(), "streamBroken");

    notice.clear();
    notice.showAudioFailure(Error("No sound output device", ErrorKind::AudioFailed));
    EXPECT_EQ(notice.kind(), "audioFailed");
    EXPECT_TRUE(notice.technical().contains("No sound output device"));
    EXPECT_FALSE(notice.text().contains("No sound output device")) << "the reason waits behind 详情";
}

// The phone came back but asks its user: the notice says so while the phone is away, no
// launch failure replaces it, and only the server-file notices offer the file picker.
TEST(DeviceNotice, APhoneAskingItsUserIsTheNewsWhileItIsAway)
{
    DeviceNotice notice;
    notice.showReconnecting("Pixel", 2, 3);
    notice.showAwaitingApproval("Pixel");
    EXPECT_EQ(notice.kind(), "awaitingApproval");
    EXPECT_EQ(notice.heading(), "请在手机上允许 USB 调试");
    EXPECT_TRUE(notice.text().contains("Pixel"));
    EXPECT_TRUE(notice.phoneAway());
    notice.showSessionFailure(Error("x", ErrorKind::ServerExited));
    EXPECT_EQ(notice.kind(), "awaitingApproval");
    EXPECT_FALSE(notice.canPickServerFile());

    int picks = 0;
    QObject::connect(&notice, &DeviceNotice::serverFilePickRequested, [&] { ++picks; });
    notice.pickServerFile();
    EXPECT_EQ(picks, 0);
    for (ErrorKind kind : {ErrorKind::ServerFileMissing, ErrorKind::ServerChecksumMismatch,
                           ErrorKind::ServerDownloadFailed}) {
        notice.clear();
        notice.showSessionFailure(Error("x", kind));
        EXPECT_TRUE(notice.canPickServerFile());
        notice.pickServerFile();
    }
    EXPECT_EQ(picks, 3);
}

TEST(DeviceNotice, RetryRestartsTheSessionOrReconnectsThePhone)
{
    DeviceNotice notice;
    QSignalSpy restart(&notice, &DeviceNotice::retryRequested);
    QSignalSpy reconnect(&notice, &DeviceNotice::reconnectRequested);

    notice.retry(); // nothing shown: nothing to retry
    notice.showSessionFailure(Error("ended", ErrorKind::StreamBroken));
    notice.retry();
    EXPECT_EQ(restart.size(), 1);

    notice.showReconnecting("Pixel", 1, 3);
    notice.retry(); // the program is retrying already
    notice.showReconnectFailed("Pixel");
    notice.retry();
    EXPECT_EQ(reconnect.size(), 1);
    EXPECT_EQ(restart.size(), 1);

    notice.clear();
    notice.showRecordingFailed("/tmp/r.webm", "No space left on device");
    EXPECT_EQ(notice.kind(), "recordingFailed");
    EXPECT_FALSE(notice.canRetry()) << "a new recording is the record button's";
}

// A saved file: a short note (its name, the folder to open) that goes by itself and never
// hides a failure; a file that went to a fallback folder: a warning that names both folders
// and stays; neither while the phone is away.
TEST(DeviceNotice, SavedFilesAreToldAndTheirFolderOpens)
{
    DeviceNotice notice;
    QSignalSpy open(&notice, &DeviceNotice::openFolderRequested);
    notice.showSaved("/home/u/Downloads/screenshot_a.png", false);
    EXPECT_EQ(notice.kind(), "fileSaved");
    EXPECT_EQ(notice.type(), "info");
    EXPECT_EQ(notice.heading(), QStringLiteral("截图已保存"));
    EXPECT_EQ(notice.text(), "screenshot_a.png");
    EXPECT_TRUE(notice.canOpenFolder());
    notice.openFolder();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0][0].toString(), "/home/u/Downloads");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice.shown(); }, DeviceNotice::SavedNoteMs + 2000));

    notice.showSessionFailure(Error("x", ErrorKind::DecoderFailed));
    notice.showSaved("/home/u/Downloads/Recording.webm", true);
    EXPECT_EQ(notice.kind(), "decoderFailed") << "a note never hides a failure";

    notice.showSaved("/tmp/screenshot_a.png", false, "/home/u/Downloads",
                     "Cannot use the folder /home/u/Downloads: it is a link to /x, which does not exist");
    EXPECT_EQ(notice.kind(), "savedElsewhere");
    EXPECT_EQ(notice.type(), "warning");
    EXPECT_TRUE(notice.text().contains("/home/u/Downloads")) << notice.text().toStdString();
    EXPECT_TRUE(notice.text().contains(QStringLiteral("不存在的文件夹")));
    EXPECT_TRUE(notice.text().contains("/tmp/screenshot_a.png"));
    EXPECT_EQ(notice.savedPath(), "/tmp/screenshot_a.png");
    notice.showSaved("/home/u/Downloads/Recording.webm", true);
    EXPECT_EQ(notice.kind(), "savedElsewhere") << "the warning stays until dismissed";
    notice.clear();
    EXPECT_FALSE(notice.canOpenFolder());

    notice.showDisconnected("Pixel");
    notice.showSaved("/tmp/Recording.webm", true, "/home/u/Downloads", "Permission denied");
    notice.showScreenshotFailed("/home/u/Downloads", "No space left on device");
    EXPECT_EQ(notice.kind(), "disconnected");
}

// Advice is a warning the user can put away: it replaces the sound's notice and older advice,
// never a failure or the phone's absence; the advice that ends the picture is an error.
TEST(DeviceNotice, AdviceReplacesOnlyWhatMattersLess)
{
    DeviceNotice notice;
    notice.showAudioFailure(Error("x", ErrorKind::AudioFailed));
    notice.showAdvice(Error("line", ErrorKind::AudioNeedsUnlock, "line"));
    EXPECT_EQ(notice.kind(), "audioNeedsUnlock");
    EXPECT_EQ(notice.type(), "warning");
    EXPECT_TRUE(notice.canDismiss());
    EXPECT_TRUE(notice.text().contains("解锁"));
    notice.showAdvice(Error("big", ErrorKind::PasteTooLong));
    EXPECT_EQ(notice.kind(), "pasteTooLong");
    EXPECT_FALSE(notice.canRetry());
    notice.showAdvice(Error("no advice for this kind", ErrorKind::Generic));
    EXPECT_EQ(notice.kind(), "pasteTooLong");

    notice.showSessionFailure(Error("x", ErrorKind::PushRefused, "Read-only"));
    notice.showAdvice(Error("big", ErrorKind::PasteRefused));
    EXPECT_EQ(notice.kind(), "pushRefused") << "a failure matters more";
    EXPECT_FALSE(notice.canDismiss());

    notice.showAdvice(Error("INJECT_EVENTS", ErrorKind::InjectionRefused));
    EXPECT_EQ(notice.kind(), "injectionRefused");
    EXPECT_EQ(notice.type(), "error");
    EXPECT_TRUE(notice.canRetry());
    EXPECT_TRUE(notice.text().contains("USB 调试（安全设置）"));

    notice.showSessionFailure(Error("ended", ErrorKind::VideoEncoderFailed, "c2.android.avc.encoder"));
    EXPECT_EQ(notice.kind(), "videoEncoderFailed");
    EXPECT_TRUE(notice.text().contains("video_encoder"));
    EXPECT_TRUE(notice.text().contains("c2.android.avc.encoder"));

    notice.showDisconnected("Pixel");
    notice.showAdvice(Error("x", ErrorKind::InjectionRefused));
    EXPECT_EQ(notice.kind(), "disconnected");
}

} // namespace
