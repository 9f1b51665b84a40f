#include "mirror/recording/screenshot.h"

#include "core/error.h"
#include "mirror/recording/download_folder.h"

#include <QFile>

namespace vexmira::recording {

namespace {

QString devicePart(const QString &deviceName)
{
    QString part = deviceName;
    for (QChar &c : part) {
        const char16_t u = c.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')
            || u == '-' || u == '_';
        if (!kept)
            c = QLatin1Char('_');
    }
    return part.isEmpty() ? QStringLiteral("device") : part;
}

} // namespace

QString Screenshot::fileName(const QString &deviceName, const QDateTime &localTime)
{
    return QStringLiteral("screenshot_%1_%2.png")
        .arg(devicePart(deviceName), localTime.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QString Screenshot::save(const QImage &picture, const QString &deviceName, const QString &folder,
                         const QDateTime &localTime)
{
    if (picture.isNull())
        throw Error(QStringLiteral("There is no picture to save"));
    const QString path = DownloadFolder::freePath(folder, fileName(deviceName, localTime));
    // NewOnly: a file that appeared since the name was picked is never replaced.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Error(QStringLiteral("Cannot create %1: %2").arg(path, file.errorString()), ErrorKind::RecordingFailed);
    // The picture is written whole or not at all: a write the system refuses (a full disk)
    // may show only when the buffer is flushed.
    if (!picture.save(&file, "PNG") || !file.flush()) {
        const QString reason = file.errorString();
        file.remove();
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, reason), ErrorKind::RecordingFailed);
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        const QString reason = file.errorString();
        file.remove();
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, reason), ErrorKind::RecordingFailed);
    }
    return path;
}

} // namespace vexmira::recording
