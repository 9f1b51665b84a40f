#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::control {

// The phone's clipboard on the desktop. One for the program; main thread only.
//
// While `enabled` (stored as "vexmira:clipboard-sync", off unless the user turns it on), every
// non-empty text the phone reports for its clipboard is written to the desktop clipboard, the
// newest last. The phone also reports the texts the desktop itself put on it (a paste, a typed
// character that went by the clipboard); those are its echoes and are dropped, so the desktop
// never gets its own paste back. Each text the desktop sets is remembered until the phone
// echoes it; an echo drops that entry and every older one (the phone reports in order, so an
// older entry it skipped will not come). At most MaxPendingEchoes are remembered.
class ClipboardSync : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
public:
    static inline const QString StorageKey = QStringLiteral("vexmira:clipboard-sync");
    static constexpr int MaxPendingEchoes = 8;

    // Reads the switch from `storage` (borrowed; null: not stored, starts off).
    explicit ClipboardSync(LocalStorage *storage, QObject *parent = nullptr);

    bool enabled() const { return _enabled; }
    // Saves the switch.
    Q_INVOKABLE void setEnabled(bool enabled);

    // Where the phone's texts go (the desktop clipboard). Without one they go nowhere.
    void setDesktopWriter(std::function<void(const QString &)> writer) { _writer = std::move(writer); }

    // The desktop is about to set the phone's clipboard to `text`.
    void phoneClipboardSetByDesktop(const QString &text);
    // The phone reported its clipboard (a change, or the answer to a get-clipboard).
    void phoneClipboardChanged(const QString &text);

    // Texts set by the desktop whose echo has not come yet, oldest first.
    QStringList pendingEchoes() const;

Q_SIGNALS:
    void enabledChanged();

private:
    LocalStorage *_storage;
    bool _enabled = false;
    std::function<void(const QString &)> _writer;
    std::deque<QString> _pendingEchoes;
};

} // namespace vexmira::control
