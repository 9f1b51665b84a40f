#include "core/regular_file.h"

#include <QFileInfo>

namespace vexmira {

// Windows has no FIFOs or device nodes in its file system: what is not a folder and opens
// is a file.
std::unique_ptr<QFile> openRegularFile(const QString &path, QString &error)
{
    if (!QFileInfo(path).isFile()) {
        error = QStringLiteral("%1 is not a regular file").arg(path);
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        error = file->errorString();
        return nullptr;
    }
    return file;
}

} // namespace vexmira
