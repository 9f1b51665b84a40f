#pragma once

#include <QString>
#include <QStringList>

namespace vexmira::recording {

// Where screenshots and recordings go: the user's Downloads folder. Files there are never
// overwritten: a taken name gets a counter, as browsers do for downloads
// ("name (1).ext", "name (2).ext", ...).
class DownloadFolder {
public:
    // The Downloads folder (QStandardPaths::DownloadLocation, else ~/Downloads), as it is
    // named; not created.
    static QString location();

    // The Downloads folder, created when missing. Fails as ensure() fails.
    static QString path();

    // Makes `folder` ready for new files: created (with its parents) when missing. Fails with
    // vexmira::Error(ErrorKind::RecordingFailed) naming the folder and the system's reason
    // when it is a link to nothing, not a folder, or cannot be created.
    static void ensure(const QString &folder);

    // Where files go when the folder asked for cannot be written, in the order to try: the
    // program's own data folder ("saved" in it), then the system's temporary folder.
    static QStringList fallbacks();

    // A path in `folder` for `fileName` that names no existing file; `mine` (a file the caller
    // is about to rename) counts as free.
    static QString freePath(const QString &folder, const QString &fileName, const QString &mine = {});
};

} // namespace vexmira::recording
