#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vexmira::mirror {

// The scrcpy server that sessions push to the phone: what it must be, and the places it can
// come from that need no network.
//
// Release builds carry the official scrcpy-server v2.6.1 (71,112 bytes, its SHA-256 checked
// when the build is configured) as a Qt resource. Builds without it take the file the user
// names (--server-file), the developer's stand-in, the user's cache or a download, in the
// order ServerFileResolver gives. Only such builds, and only when configured for development
// (VEXMIRA_DEVELOPMENT, never installed or packaged), accept a developer's stand-in, named
// explicitly by the environment variable VEXMIRA_DEV_SERVER_FILE (for the simulated phone of
// the tests and scripts/run.sh --demo); a build that carries the real server never pushes
// anything else.
class ServerFile {
public:
    static constexpr qint64 OfficialSize = 71112;
    static constexpr const char *OfficialSha256 =
        "ca7ab50b2e25a0e5af7599c30383e365983fa5b808e65ce2e1c1bba5bfe8dc3b";
    static constexpr const char *OfficialUrl =
        "https://github.com/Genymobile/scrcpy/releases/download/v2.6.1/scrcpy-server-v2.6.1";
    // The file's name in the user's cache folder.
    static constexpr const char *CacheName = "scrcpy-server-v2.6.1";

    // What a file must be to be pushed: the official server, or a developer's stand-in known
    // by its hash alone.
    struct Expected {
        QByteArray sha256; // lower-case hex
        qint64 size = -1;  // bytes; -1 when only the hash is known
        static Expected official() { return {OfficialSha256, OfficialSize}; }
    };

    // Whether this build carries the official server.
    static bool isBundled();
    // The carried server, or nothing when this build has none.
    static std::optional<QByteArray> bundled();

    // The file the user named on the command line; an empty path forgets it. It must be the
    // official server: every use checks it. Main thread, before sessions start.
    static void setUserFile(const QString &path);
    static QString userFile();

    // The developer's stand-in at `path` (named by VEXMIRA_DEV_SERVER_FILE), unchecked and
    // logged at each use. Fails with ServerFileMissing when it cannot be read.
    static QByteArray standIn(const QString &path);

    // Reads the file at `path` (at most `maxSize` bytes) and checks it. Fails with
    // ServerFileMissing when it cannot be read and ServerChecksumMismatch when it is not the
    // expected file.
    static QByteArray readChecked(const QString &path, const Expected &expected);

    // Nothing when `bytes` is the expected file; else the failure, which names `source` and
    // the check that failed (size or SHA-256), of kind ServerChecksumMismatch.
    static std::optional<Error> check(const QByteArray &bytes, const Expected &expected,
                                      const QString &source);
};

} // namespace vexmira::mirror
