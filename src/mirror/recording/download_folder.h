#pragma once

#include <QString>

namespace vexmira::recording {

// Where screenshots and recordings go: the user's Downloads folder. Files there are never
// overwritten: a taken name gets a counter, as browsers do for downloads
// ("name (1).ext", "name (2).ext", ...).
class DownloadFolder {
public:
    // The Downloads folder (QStandardPaths::DownloadLocation), created when missing.
    // Fails with vexmira::Error when it cannot be created.
    static QString path();

    // A path in `folder` for `fileName` that names no existing file; `mine` (a file the caller
    // is about to rename) counts as free.
    static QString freePath(const QString &folder, const QString &fileName, const QString &mine = {});
};

} // namespace vexmira::recording
