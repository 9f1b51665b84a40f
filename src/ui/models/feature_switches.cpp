#include "ui/models/feature_switches.h"

#include "core/local_storage.h"
#include "ui/models/user_texts.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSwitches, "vexmira.ui.settings")

namespace vexmira::ui {

FeatureSwitches::FeatureSwitches(LocalStorage *storage, QObject *parent)
    : QObject(parent), _storage(storage), _forwardAudio(load(kAudioKey)),
      _rememberAppearance(load(kRememberAppearanceKey))
{
    const QString stored = _storage ? _storage->getItem(kVideoEncoderKey).value_or(QString()).trimmed() : QString();
    if (isEncoderName(stored))
        _videoEncoder = stored;
}

bool FeatureSwitches::isEncoderName(const QString &name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-');
    });
}

bool FeatureSwitches::setVideoEncoder(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (!isEncoderName(trimmed))
        return false;
    if (_videoEncoder == trimmed)
        return true;
    _videoEncoder = trimmed;
    if (_storage && !_storage->setItem(kVideoEncoderKey, trimmed))
        qCWarning(lcSwitches) << "Failed to persist" << kVideoEncoderKey << _storage->filePath();
    Q_EMIT videoEncoderChanged();
    return true;
}

QString FeatureSwitches::temporarySettingsNote() const
{
    return qEnvironmentVariable("VEXMIRA_DEMO") == QLatin1String("1") ? texts::demoSettingsNote() : QString();
}

void FeatureSwitches::setRememberAppearance(bool on)
{
    if (_rememberAppearance == on)
        return;
    _rememberAppearance = on;
    save(kRememberAppearanceKey, on);
    Q_EMIT rememberAppearanceChanged();
}

bool FeatureSwitches::load(const QString &key) const
{
    return _storage && _storage->getItem(key) == QStringLiteral("true");
}

void FeatureSwitches::save(const QString &key, bool on)
{
    if (_storage && !_storage->setItem(key, on ? QStringLiteral("true") : QStringLiteral("false")))
        qCWarning(lcSwitches) << "Failed to persist" << key << _storage->filePath();
}

void FeatureSwitches::setForwardAudio(bool on)
{
    if (_forwardAudio == on)
        return;
    _forwardAudio = on;
    save(kAudioKey, on);
    Q_EMIT forwardAudioChanged();
}

} // namespace vexmira::ui
