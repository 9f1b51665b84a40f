#include "virtual_fs.h"

#include <QDateTime>

namespace vexmira::phonesim {

namespace {
constexpr uint32_t DirectoryMode = 0040000 | 0771;

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}
} // namespace

VirtualFs::VirtualFs(qint64 capacity) : _capacity(capacity)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    _nodes.insert(QStringLiteral("/"), Node{true, {}, DirectoryMode, now});
    for (const char *dir : {"/data/local/tmp", "/sdcard", "/system/bin"})
        makeDirectories(QString::fromLatin1(dir), now);
}

std::optional<QString> VirtualFs::normalize(const QString &path)
{
    if (!path.startsWith(u'/'))
        return std::nullopt;
    QStringList parts;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..")) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QStringLiteral("/") + parts.join(u'/');
}

std::optional<VirtualFs::Node> VirtualFs::stat(const QString &path) const
{
    const auto normal = normalize(path);
    if (!normal)
        return std::nullopt;
    auto it = _nodes.constFind(*normal);
    if (it == _nodes.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QStringList> VirtualFs::list(const QString &path) const
{
    const auto node = stat(path);
    if (!node || !node->directory)
        return std::nullopt;
    const QString dir = *normalize(path);
    const QString prefix = dir == QStringLiteral("/") ? dir : dir + u'/';
    QStringList names;
    for (auto it = _nodes.lowerBound(prefix); it != _nodes.constEnd(); ++it) {
        if (!it.key().startsWith(prefix))
            break;
        const QString rest = it.key().mid(prefix.size());
        if (!rest.isEmpty() && !rest.contains(u'/'))
            names.append(rest);
    }
    return names;
}

QString VirtualFs::makeDirectories(const QString &path, qint64 mtime)
{
    const auto normal = normalize(path);
    if (!normal)
        return QStringLiteral("Invalid path");
    QString current;
    for (const QString &part : normal->split(u'/', Qt::SkipEmptyParts)) {
        current += u'/' + part;
        auto it = _nodes.find(current);
        if (it == _nodes.end())
            _nodes.insert(current, Node{true, {}, DirectoryMode, mtime});
        else if (!it->directory)
            return QStringLiteral("Not a directory");
    }
    return {};
}

QString VirtualFs::writeFile(const QString &path, QByteArray data, uint32_t mode, qint64 mtime)
{
    const auto normal = normalize(path);
    if (!normal || *normal == QStringLiteral("/"))
        return QStringLiteral("Invalid path");
    const QString error = makeDirectories(parentOf(*normal), mtime);
    if (!error.isEmpty())
        return error;
    auto it = _nodes.find(*normal);
    const qint64 old = it == _nodes.end() ? 0 : it->data.size();
    if (it != _nodes.end() && it->directory)
        return QStringLiteral("Is a directory");
    if (_used - old + data.size() > _capacity)
        return QStringLiteral("No space left on device");
    _used += data.size() - old;
    _nodes.insert(*normal, Node{false, std::move(data), 0100000 | (mode & 07777), mtime});
    return {};
}

bool VirtualFs::remove(const QString &path)
{
    const auto normal = normalize(path);
    if (!normal || *normal == QStringLiteral("/") || !_nodes.contains(*normal))
        return false;
    const QString prefix = *normal + u'/';
    for (auto it = _nodes.begin(); it != _nodes.end();) {
        if (it.key() == *normal || it.key().startsWith(prefix)) {
            _used -= it->data.size();
            it = _nodes.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

} // namespace vexmira::phonesim
