#include "mirror/recording/download_folder.h"

#include "core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace vexmira::recording {

QString DownloadFolder::location()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral("Downloads"));
    return folder;
}

QString DownloadFolder::path()
{
    const QString folder = location();
    ensure(folder);
    return folder;
}

void DownloadFolder::ensure(const QString &folder)
{
    const auto fail = [&folder](const QString &reason) {
        throw Error(QStringLiteral("Cannot use the folder %1: %2").arg(folder, reason), ErrorKind::RecordingFailed);
    };
    const QFileInfo info(folder);
    if (info.isSymLink() && !info.exists())
        fail(QStringLiteral("it is a link to %1, which does not exist").arg(info.symLinkTarget()));
    if (info.exists() && !info.isDir())
        fail(QStringLiteral("Not a directory"));
    if (info.isDir())
        return;
    std::error_code error;
#ifdef Q_OS_WIN
    const std::filesystem::path native(folder.toStdWString());
#else
    const std::filesystem::path native(QFile::encodeName(folder).toStdString());
#endif
    std::filesystem::create_directories(native, error);
    if (error)
        fail(QString::fromLocal8Bit(error.message()));
}

QStringList DownloadFolder::fallbacks()
{
    QStringList folders;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (!data.isEmpty())
        folders << QDir(data).filePath(QStringLiteral("saved"));
    folders << QDir::tempPath();
    return folders;
}

QString DownloadFolder::freePath(const QString &folder, const QString &fileName, const QString &mine)
{
    const QDir dir(folder);
    const QFileInfo info(fileName);
    // "Recording 2025-03-14 09-31-12.webm" -> base "Recording 2025-03-14 09-31-12", ".webm"
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = fileName.left(fileName.size() - suffix.size());
    QString candidate = dir.filePath(fileName);
    for (int n = 1; QFileInfo::exists(candidate) && candidate != mine; ++n)
        candidate = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
    return candidate;
}

} // namespace vexmira::recording
