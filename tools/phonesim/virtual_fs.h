#pragma once
// The simulated phone's file system: a tree of directories and files in memory.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexmira::phonesim {

class VirtualFs {
public:
    struct Node {
        bool directory = false;
        QByteArray data;
        uint32_t mode = 0;   // type bits and permission, as stat() reports them
        qint64 mtime = 0;    // seconds since 1970
    };

    // Starts with /, /data/local/tmp, /sdcard and /system/bin. `capacity`: total bytes
    // the files may hold; writes beyond it fail like a full disk.
    explicit VirtualFs(qint64 capacity = qint64(2) * 1024 * 1024 * 1024);

    // Absolute, without "." / ".." / repeated or trailing slashes; nothing for a relative
    // path or ".." above the root.
    static std::optional<QString> normalize(const QString &path);

    std::optional<Node> stat(const QString &path) const;
    // Names directly inside a directory, sorted; nothing when it is not a directory.
    std::optional<QStringList> list(const QString &path) const;
    // Creates the directory and its parents. Returns an error text ("Not a directory",
    // "Invalid path") or an empty one.
    QString makeDirectories(const QString &path, qint64 mtime = 0);
    // Writes a whole file, creating its parent directories. Returns an error text or "".
    QString writeFile(const QString &path, QByteArray data, uint32_t mode, qint64 mtime);
    // Whether `bytes` more would still fit.
    bool hasRoom(qint64 bytes) const { return _used + bytes <= _capacity; }
    // Removes a file, or a directory with everything inside. Returns false when absent.
    bool remove(const QString &path);

private:
    QMap<QString, Node> _nodes;
    qint64 _capacity;
    qint64 _used = 0;
};

} // namespace vexmira::phonesim
