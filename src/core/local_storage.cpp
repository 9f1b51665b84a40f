#include "core/local_storage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include "core/owner_only_windows.h"
#endif

Q_LOGGING_CATEGORY(lcStorage, "vexmira.storage")

namespace vexmira {

namespace {

QString ensureDir(QStandardPaths::StandardLocation base)
{
    // The application name is fixed, so tests and tools share the program's folders unless
    // they redirect XDG_CONFIG_HOME / XDG_DATA_HOME.
    QString path = QStandardPaths::writableLocation(base) + QStringLiteral("/Vexmira");
    QDir().mkpath(path);
#ifdef Q_OS_WIN
    // Windows keeps access in lists, not modes; what the folder's list grants, its files inherit.
    restrictToOwner(path);
#else
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    return path;
}

} // namespace

QString configDir() { return ensureDir(QStandardPaths::GenericConfigLocation); }
QString dataDir() { return ensureDir(QStandardPaths::GenericDataLocation); }

LocalStorage &LocalStorage::instance()
{
    static LocalStorage storage(configDir() + QStringLiteral("/local-storage.json"));
    return storage;
}

LocalStorage::LocalStorage(QString filePath)
    : _filePath(std::move(filePath))
{
    QFile file(_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcStorage) << "Cannot read local storage" << _filePath << file.errorString();
        return;
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        file.close();
        keepDamaged();
        return;
    }
    _items = doc.object();
}

void LocalStorage::keepDamaged()
{
    // Renamed, not copied: the next save writes a new file and cannot touch the old one's
    // bytes. An older copy makes way for the newer damage.
    const QString copy = _filePath + QStringLiteral(".bak");
    QFile::remove(copy);
    if (QFile::rename(_filePath, copy)) {
        _damagedCopy = copy;
        qCWarning(lcStorage) << "Local storage file is damaged, starting empty; it was kept as" << copy;
    } else {
        qCWarning(lcStorage) << "Local storage file is damaged, starting empty:" << _filePath;
    }
}

std::optional<QString> LocalStorage::takeDamagedCopy()
{
    if (_damagedCopy.isEmpty())
        return std::nullopt;
    return std::exchange(_damagedCopy, QString());
}

std::optional<QJsonArray> LocalStorage::getArray(const QString &key) const
{
    const std::optional<QString> text = getItem(key);
    if (!text || text->isEmpty())
        return QJsonArray();
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    return doc.array();
}

std::optional<QString> LocalStorage::getItem(const QString &key) const
{
    const auto it = _items.constFind(key);
    if (it == _items.constEnd() || !it->isString())
        return std::nullopt;
    return it->toString();
}

bool LocalStorage::setItem(const QString &key, const QString &value)
{
    _items.insert(key, value);
    return save();
}

bool LocalStorage::removeItem(const QString &key)
{
    _items.remove(key);
    return save();
}

bool LocalStorage::save()
{
    QDir().mkpath(QFileInfo(_filePath).absolutePath());
    QSaveFile file(_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcStorage) << "Cannot write local storage" << _filePath << file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(_items).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qCWarning(lcStorage) << "Cannot write local storage" << _filePath << file.errorString();
        return false;
    }
    return true;
}

} // namespace vexmira
