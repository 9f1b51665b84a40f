#pragma once

#include <QFile>
#include <QString>

#include <memory>

namespace vexmira {

// Opens `path` for reading only if it is a regular file, without ever blocking in the open
// itself: a FIFO, a device, a socket or a symbolic link to one is refused (a FIFO with no
// writer would hold the open for ever; a device such as /dev/zero never ends). The type is
// that of the opened file (a path swapped between a check and the open changes nothing).
// Returns the open file, or null with `error` set to the reason (console text, English).
// Any thread. One implementation per system (regular_file_<os>.cpp).
std::unique_ptr<QFile> openRegularFile(const QString &path, QString &error);

} // namespace vexmira
