#include "mirror/server_file.h"

#include "core/regular_file.h"

#include "mirror/mirror_log.h"

#include <QCryptographicHash>
#include <QFile>

namespace vexmira::mirror {

namespace {
const QString ResourcePath = QStringLiteral(":/vexmira/mirror/scrcpy-server");
// A stand-in is a developer's file of any size; this only keeps a wrong path (a disk image,
// say) out of memory.
constexpr qint64 MaxStandInSize = 16 * 1024 * 1024;

QString &userFilePath()
{
    static QString path;
    return path;
}
} // namespace

bool ServerFile::isBundled()
{
    return QFile::exists(ResourcePath);
}

std::optional<QByteArray> ServerFile::bundled()
{
    QFile file(ResourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void ServerFile::setUserFile(const QString &path)
{
    userFilePath() = path;
}

QString ServerFile::userFile()
{
    return userFilePath();
}

QByteArray ServerFile::standIn(const QString &path)
{
    QString why;
    const std::unique_ptr<QFile> file = openRegularFile(path, why);
    if (!file || file->size() > MaxStandInSize)
        throw Error(QStringLiteral("server file not bundled; cannot read the stand-in %1").arg(path),
                    ErrorKind::ServerFileMissing);
    qCWarning(lcMirror).noquote() << QStringLiteral("Pushing the developer's stand-in server %1").arg(path);
    return file->read(MaxStandInSize);
}

QByteArray ServerFile::readChecked(const QString &path, const Expected &expected)
{
    // Only a regular file: a FIFO would hold the open (and the window) for ever, a device
    // would never end.
    QString why;
    const std::unique_ptr<QFile> opened = openRegularFile(path, why);
    if (!opened)
        throw Error(QStringLiteral("cannot read the server file %1: %2").arg(path, why),
                    ErrorKind::ServerFileMissing);
    QFile &file = *opened;
    const qint64 limit = expected.size >= 0 ? expected.size : MaxStandInSize;
    if (file.size() > limit)
        throw Error(QStringLiteral("the server file %1 fails the size check: %2 bytes, expected %3")
                        .arg(path)
                        .arg(file.size())
                        .arg(expected.size >= 0 ? QString::number(expected.size)
                                                : QStringLiteral("at most %1").arg(limit)),
                    ErrorKind::ServerChecksumMismatch);
    const QByteArray bytes = file.read(limit);
    if (std::optional<Error> failure = check(bytes, expected, QStringLiteral("the server file ") + path))
        throw *failure;
    return bytes;
}

std::optional<Error> ServerFile::check(const QByteArray &bytes, const Expected &expected,
                                       const QString &source)
{
    if (expected.size >= 0 && bytes.size() != expected.size)
        return Error(QStringLiteral("%1 fails the size check: %2 bytes, expected %3")
                         .arg(source)
                         .arg(bytes.size())
                         .arg(expected.size),
                     ErrorKind::ServerChecksumMismatch);
    const QByteArray sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (sha256 != expected.sha256)
        return Error(QStringLiteral("%1 fails the SHA-256 check: %2, expected %3")
                         .arg(source, QString::fromLatin1(sha256), QString::fromLatin1(expected.sha256)),
                     ErrorKind::ServerChecksumMismatch);
    return std::nullopt;
}

} // namespace vexmira::mirror
