#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace vexmira {

// The program's local storage: text values under keys such as "vexmira:hotkeys", kept in one
// small JSON file in the user's config folder (readable by its owner only). Every write is
// saved at once, atomically. Main thread only.
class LocalStorage {
public:
    // The storage for this user (…/Vexmira/local-storage.json in the config folder).
    static LocalStorage &instance();

    explicit LocalStorage(QString filePath);

    std::optional<QString> getItem(const QString &key) const;
    // The value under `key` read as a JSON array: empty when there is none (or it is empty),
    // std::nullopt when it is there but not an array.
    std::optional<QJsonArray> getArray(const QString &key) const;
    // Returns false, and keeps the value in memory, when the file cannot be written.
    bool setItem(const QString &key, const QString &value);
    bool removeItem(const QString &key);

    const QString &filePath() const { return _filePath; }
    // Where a damaged file found at start was kept (filePath() + ".bak", renamed aside before
    // anything could overwrite it), the first time it is asked for; std::nullopt after that
    // or when the file was sound. The user is told once.
    std::optional<QString> takeDamagedCopy();

private:
    bool save();
    void keepDamaged();

    QString _filePath;
    QJsonObject _items;
    QString _damagedCopy;
};

// Folders for the program's files, created on first use with owner-only access.
QString configDir(); // e.g. ~/.config/Vexmira
QString dataDir();   // e.g. ~/.local/share/Vexmira

} // namespace vexmira
