#include "ui/appearance/appearance_settings.h"

#include "core/local_storage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcAppearance, "vexmira.ui")

namespace vexmira::ui {

AppearanceSettings::AppearanceSettings(LocalStorage *storage, QObject *parent)
    : QObject(parent), _storage(storage)
{
    for (const QString &action : hotkeyActions())
        _hotkeys.insert(action, QVariant());
    loadHotkeys();
}

const QStringList &AppearanceSettings::hotkeyActions()
{
    static const QStringList actions{
        QStringLiteral("quitApp"), QStringLiteral("increaseOpacity"),
        QStringLiteral("decreaseOpacity"), QStringLiteral("toggleBackground"),
        QStringLiteral("toggleAutoMinimize"), QStringLiteral("toggleStatsOverlay")};
    return actions;
}

QString AppearanceSettings::hotkey(const QString &action) const
{
    return _hotkeys.value(action).toString();
}

QString AppearanceSettings::windowOpacityVariable() const
{
    return QString::number(_windowOpacity / 100.0, 'f', 2);
}

void AppearanceSettings::setTransparentBackground(bool flag)
{
    if (_useTransparentBackground == flag)
        return;
    _useTransparentBackground = flag;
    emit useTransparentBackgroundChanged();
}

void AppearanceSettings::toggleTransparentBackground()
{
    setTransparentBackground(!_useTransparentBackground);
}

void AppearanceSettings::setWindowOpacity(double value)
{
    if (std::isnan(value))
        return;
    // Halves round up, as the slider and the hotkeys expect (42.5 -> 43, -0.5 -> 0).
    const double rounded = std::floor(value + 0.5);
    const int n = rounded <= kMinOpacity ? kMinOpacity
                : rounded >= kMaxOpacity ? kMaxOpacity
                                         : static_cast<int>(rounded);
    if (_windowOpacity != n) {
        _windowOpacity = n;
        emit windowOpacityChanged();
    }
    setTransparentBackground(n < kMaxOpacity);
}

void AppearanceSettings::increaseOpacity(int step)
{
    setWindowOpacity(double(_windowOpacity) + step);
}

void AppearanceSettings::decreaseOpacity(int step)
{
    setWindowOpacity(double(_windowOpacity) - step);
}

void AppearanceSettings::setAutoMinimizeOnMouseLeave(bool flag)
{
    if (_autoMinimizeOnMouseLeave == flag)
        return;
    _autoMinimizeOnMouseLeave = flag;
    emit autoMinimizeOnMouseLeaveChanged();
}

void AppearanceSettings::setStatsOverlay(bool on)
{
    if (on == _statsOverlay)
        return;
    _statsOverlay = on;
    Q_EMIT statsOverlayChanged();
}

void AppearanceSettings::toggleAutoMinimizeOnMouseLeave()
{
    setAutoMinimizeOnMouseLeave(!_autoMinimizeOnMouseLeave);
}

void AppearanceSettings::setMouseLeaveAction(const QString &action)
{
    if (action != QLatin1String("minimize") && action != QLatin1String("transparent"))
        return;
    if (_mouseLeaveAction == action)
        return;
    _mouseLeaveAction = action;
    emit mouseLeaveActionChanged();
}

void AppearanceSettings::setHotkey(const QString &action, const QVariant &accelerator)
{
    if (!hotkeyActions().contains(action))
        return;
    const QString text = accelerator.isNull() ? QString() : accelerator.toString();
    _hotkeys.insert(action, text.isEmpty() ? QVariant() : QVariant(text));
    saveHotkeys();
    emit hotkeysChanged();
}

void AppearanceSettings::clearHotkey(const QString &action)
{
    setHotkey(action, QVariant());
}

QByteArray AppearanceSettings::hotkeysJson() const
{
    // Assembled by hand: QJsonObject sorts its keys, the stored form keeps the action order.
    const auto quoted = [](const QString &text) {
        return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    QByteArray out = "{";
    for (const QString &action : hotkeyActions()) {
        if (out.size() > 1)
            out += ',';
        const QString value = hotkey(action);
        out += quoted(action) + ':' + (value.isEmpty() ? QByteArray("null") : quoted(value));
    }
    return out + '}';
}

void AppearanceSettings::loadHotkeys()
{
    if (!_storage) {
        qCInfo(lcAppearance) << "localStorage not available, using default hotkey config";
        return;
    }
    const auto stored = _storage->getItem(kHotkeysKey);
    qCInfo(lcAppearance).noquote() << "Loading hotkey config from localStorage:"
                                   << stored.value_or(QStringLiteral("null"));
    if (!stored || stored->isEmpty()) {
        qCInfo(lcAppearance) << "No stored hotkey config found, using defaults";
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString why = error.error != QJsonParseError::NoError ? error.errorString()
                                                                     : QStringLiteral("not an object");
        qCWarning(lcAppearance).noquote() << "Failed to load hotkey configuration" << why;
        return;
    }
    const QJsonObject object = doc.object();
    for (const QString &action : hotkeyActions()) {
        const QJsonValue value = object.value(action);
        if (value.isString() && !value.toString().isEmpty())
            _hotkeys.insert(action, value.toString());
    }
    qCInfo(lcAppearance).noquote() << "Loaded hotkey config:" << QString::fromUtf8(hotkeysJson());
}

void AppearanceSettings::saveHotkeys()
{
    if (!_storage)
        return;
    const QString text = QString::fromUtf8(hotkeysJson());
    if (!_storage->setItem(kHotkeysKey, text)) {
        qCWarning(lcAppearance).noquote()
            << "Failed to persist hotkey configuration" << _storage->filePath();
        return;
    }
    qCInfo(lcAppearance).noquote() << "Hotkey config saved:" << text;
}

} // namespace vexmira::ui
