#include "mirror/server_file.h"

#include "mirror/mirror_log.h"

#include <QCryptographicHash>
#include <QFile>

namespace vexmira::mirror {

namespace {
const QString ResourcePath = QStringLiteral(":/vexmira/mirror/scrcpy-server");
constexpr qint64 MaxStandInSize = 16 * 1024 * 1024;

QString &userFilePath()
{
    static QString path;
    return path;
}
} // namespace

void ServerFile::setUserFile(const QString &path)
{
    userFilePath() = path;
}

QString ServerFile::userFile()
{
    return userFilePath();
}

bool ServerFile::isBundled()
{
    return QFile::exists(ResourcePath);
}

std::optional<QByteArray> ServerFile::load(QString *whyNot)
{
    QFile bundled(ResourcePath);
    if (bundled.open(QIODevice::ReadOnly))
        return bundled.readAll();

    if (const QString named = userFile(); !named.isEmpty()) {
        QFile file(named);
        if (!file.open(QIODevice::ReadOnly)) {
            *whyNot = QStringLiteral("cannot read the server file %1: %2").arg(named, file.errorString());
            return std::nullopt;
        }
        const QByteArray bytes = file.read(OfficialSize + 1);
        const QByteArray sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        if (bytes.size() != OfficialSize) {
            *whyNot = QStringLiteral("the server file %1 fails the size check: %2 bytes, expected %3")
                          .arg(named).arg(file.size()).arg(OfficialSize);
            return std::nullopt;
        }
        if (sha256 != OfficialSha256) {
            *whyNot = QStringLiteral("the server file %1 fails the SHA-256 check: %2, expected %3")
                          .arg(named, QString::fromLatin1(sha256), QLatin1String(OfficialSha256));
            return std::nullopt;
        }
        return bytes;
    }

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
