/*
 * Forwards clipboard texts from the phone to the desktop writer, except those the desktop put
 * there itself. phoneClipboardSetByDesktop queues each such text, and phoneClipboardChanged looks
 * in that queue before it writes anything. The on/off switch is kept in LocalStorage as the string
 * true or false.
 */
#include "control/clipboard_sync.h"

#include "control/control_log.h"
#include "core/local_storage.h"

#include <QStringList>

#include <algorithm>

namespace vexmira::control {

ClipboardSync::ClipboardSync(LocalStorage *storage, QObject *parent)
    : QObject(parent), _storage(storage)
{
    if (_storage)
        _enabled = _storage->getItem(StorageKey).value_or(QString()) == u"true";
}

void ClipboardSync::setEnabled(bool enabled)
{
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    if (_storage)
        _storage->setItem(StorageKey, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    Q_EMIT enabledChanged();
}

void ClipboardSync::phoneClipboardSetByDesktop(const QString &text)
{
    if (int(_pendingEchoes.size()) >= MaxPendingEchoes)
        _pendingEchoes.pop_front();
    _pendingEchoes.push_back(text);
}

void ClipboardSync::phoneClipboardChanged(const QString &text)
{
    // Searched before the switch is tested, so echoes are used up even while syncing is off and
    // cannot swallow a real copy later.
    const auto echo = std::find(_pendingEchoes.begin(), _pendingEchoes.end(), text);
    if (echo != _pendingEchoes.end()) {
        // With A, B, C pending, an echo of B leaves only C.
        _pendingEchoes.erase(_pendingEchoes.begin(), echo + 1);
        return;
    }
    // An empty text (a copy with nothing selected) would only wipe the desktop's clipboard.
    if (!_enabled || !_writer || text.isEmpty())
        return;
    _writer(text);
    qCDebug(lcControl).noquote() << "Phone clipboard copied to the desktop:" << text.size() << "characters";
}

QStringList ClipboardSync::pendingEchoes() const
{
    return QStringList(_pendingEchoes.begin(), _pendingEchoes.end());
}

} // namespace vexmira::control
