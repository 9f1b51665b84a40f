#pragma once
// What the simulated phone announces and how it misbehaves on purpose.

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace vexmira::phonesim {

enum class AuthMode {
    None,   // CNXN answered at once
    Accept, // token, then the user "approves" a new public key after a delay
    Reject, // token; signatures of unknown keys and offered keys are refused with a new token
};

// Faults a test can switch on to see the host cope with a misbehaving phone.
struct FaultOptions {
    bool refuseReverse = false;     // reverse services fail with "more than one device/emulator"
    QString reverseRefusal;         // non-empty: reverse services fail with this text instead;
                                    // "CLSE": the reverse service refuses to open at all
    int closeAfterPackets = 0;      // > 0: close the link after sending this many packets
    bool badMagic = false;          // after the first stream opens, send a header with a wrong magic
    uint32_t unknownCommand = 0;    // != 0: after the first stream opens, send this command code
    int ackDelayMs = 0;             // > 0: every OKAY that acknowledges data waits this long
    int videoDelayMs = 0;           // > 0: the video socket's first bytes (its codec header)
                                    // leave this long after the sound has started
    bool refusePush = false;        // every file sent over sync is refused (read-only storage)
    bool serverExitEarly = false;   // the mirroring server prints an error and exits before
                                    // it connects its sockets
    QString installFailure;         // non-empty: `pm install` fails with this reason
    QStringList serverSays;         // lines the mirroring server prints once its sockets are
                                    // connected (a real server's failure messages)
    QByteArray videoHeader;         // 12 bytes: the video socket's codec header instead of the true one
    bool serverEndsAfterSaying = false; // ... and then it closes its sockets and exits
    bool audioDisabled = false;     // the audio socket answers codec id 0 (no sound on this phone)
    bool audioError = false;        // the audio socket answers codec id 1 (audio configuration error)
    bool noOpus = false;            // no Opus encoder: audio_codec=opus fails as a real server does
                                    // ("Failed to initialize audio/opus", codec id 1); aac streams
    bool noVideoFrames = false;     // the video socket carries its codec header, then no frame
};

struct SimulatorOptions {
    QString product = QStringLiteral("phonesim");
    QString model = QStringLiteral("Vexmira_Phonesim");
    QString device = QStringLiteral("phonesim");
    QStringList features = defaultFeatures();
    uint32_t protocolVersion = 0x01000001;
    uint32_t maxPayload = 1024 * 1024;
    bool delayedAck = true;         // off: "delayed_ack" is left out of the banner
    AuthMode auth = AuthMode::None;
    int authApproveDelayMs = 1500;  // how long the simulated user takes to tap "allow"
    QString trustedKeysFile;        // empty: approved keys are remembered in memory only
    QSize screenSize{1080, 2400};   // portrait size of the display
    qint64 freeBytes = qint64(32) << 30; // what `df` says is available on every file system
    QString eventsFile;             // empty: events go to the in-process signal only
    FaultOptions faults;

    // The feature list a modern host announces; the simulated phone claims all of it.
    static QStringList defaultFeatures()
    {
        return {QStringLiteral("shell_v2"), QStringLiteral("cmd"), QStringLiteral("stat_v2"),
                QStringLiteral("ls_v2"), QStringLiteral("fixed_push_mkdir"), QStringLiteral("apex"),
                QStringLiteral("abb"), QStringLiteral("fixed_push_symlink_timestamp"),
                QStringLiteral("abb_exec"), QStringLiteral("remount_shell"),
                QStringLiteral("track_app"), QStringLiteral("sendrecv_v2"),
                QStringLiteral("sendrecv_v2_brotli"), QStringLiteral("sendrecv_v2_lz4"),
                QStringLiteral("sendrecv_v2_zstd"), QStringLiteral("sendrecv_v2_dry_run_send"),
                QStringLiteral("delayed_ack")};
    }

    // The features the banner carries: the list, without "delayed_ack" when it is off.
    QStringList bannerFeatures() const
    {
        QStringList out = features;
        if (!delayedAck)
            out.removeAll(QStringLiteral("delayed_ack"));
        return out;
    }
};

} // namespace vexmira::phonesim
