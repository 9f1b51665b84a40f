#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vexmira::mirror {

// The scrcpy server that sessions push to the phone.
//
// Release builds carry the official scrcpy-server v2.6.1 (71,112 bytes, its SHA-256 checked
// when the build is configured) as a Qt resource. Builds without it take, in this order, the
// file the user named (--server-file), checked for the official size and SHA-256 at every
// use, then the user's cache and a download (ServerFileResolver). Only such builds accept a
// developer's stand-in, named explicitly by the environment variable VEXMIRA_DEV_SERVER_FILE
// (for the simulated phone of scripts/run.sh --demo); a build that carries the real server
// never pushes anything else.
class ServerFile {
public:
    static constexpr qint64 OfficialSize = 71112;
    static constexpr const char *OfficialSha256 =
        "ca7ab50b2e25a0e5af7599c30383e365983fa5b808e65ce2e1c1bba5bfe8dc3b";

    // Whether this build carries the official server.
    static bool isBundled();

    // The file the user named on the command line; an empty path forgets it. It must be the
    // official server: every use checks it. Main thread, before sessions start.
    static void setUserFile(const QString &path);
    static QString userFile();

    // The file to push, or nothing with the reason in `whyNot`.
    static std::optional<QByteArray> load(QString *whyNot);
};

} // namespace vexmira::mirror
