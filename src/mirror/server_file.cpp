#include "mirror/server_file.h"

#include "mirror/mirror_log.h"

#include <QFile>

namespace vexmira::mirror {

namespace {
const QString ResourcePath = QStringLiteral(":/vexmira/mirror/scrcpy-server");
constexpr qint64 MaxStandInSize = 16 * 1024 * 1024;
} // namespace

bool ServerFile::isBundled()
{
    return QFile::exists(ResourcePath);
}

std::optional<QByteArray> ServerFile::load(QString *whyNot)
{
    QFile bundled(ResourcePath);
    if (bundled.open(QIODevice::ReadOnly))
        return bundled.readAll();

    const QString standIn = qEnvironmentVariable("VEXMIRA_DEV_SERVER_FILE");
    if (standIn.isEmpty()) {
        *whyNot = QStringLiteral("server file not bundled");
        return std::nullopt;
    }
    QFile file(standIn);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxStandInSize) {
        *whyNot = QStringLiteral("server file not bundled; cannot read the stand-in %1").arg(standIn);
        return std::nullopt;
    }
    qCWarning(lcMirror).noquote() << "Pushing the developer's stand-in server" << standIn;
    return file.readAll();
}

} // namespace vexmira::mirror
