#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace vexmira::recording {

// PNG screenshots of the mirrored picture. Main thread only.
class Screenshot {
public:
    // "screenshot_" + device part + "_" + YYYYMMDD_hhmmss + ".png". The device part is
    // `deviceName` with every character other than A-Z, a-z, 0-9, "-" and "_" replaced by "_",
    // or "device" when that leaves nothing.
    static QString fileName(const QString &deviceName, const QDateTime &localTime);

    // Saves `picture` (at its own pixel size) as PNG into `folder` under fileName(), with a
    // counter when the name is taken. Returns the file's path. Fails with vexmira::Error when
    // the picture is empty or the file cannot be written.
    static QString save(const QImage &picture, const QString &deviceName, const QString &folder,
                        const QDateTime &localTime = QDateTime::currentDateTime());
};

} // namespace vexmira::recording
