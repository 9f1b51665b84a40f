#include "mirror/recording/download_folder.h"

#include "core/error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace vexmira::recording {

QString DownloadFolder::path()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral("Downloads"));
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the folder %1").arg(folder));
    return folder;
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
