#pragma once
// The settings page's switches for what the program does beyond the plain mirroring, each
// off by default and kept in local storage.

#include <QObject>
#include <QString>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::ui {

// One instance for the interface (created by Interface). A switch is stored as "true" or
// "false" under its key as soon as it changes; a missing or other value reads as off.
// Main thread only.
class FeatureSwitches : public QObject {
    Q_OBJECT
    // "转发声音": the phone's sound plays on the desktop (from the next session on).
    Q_PROPERTY(bool forwardAudio READ forwardAudio WRITE setForwardAudio NOTIFY forwardAudioChanged)
    // "记住外观设置": opacity, transparent background, pin and mouse leave come back at start.
    Q_PROPERTY(bool rememberAppearance READ rememberAppearance WRITE setRememberAppearance
                   NOTIFY rememberAppearanceChanged)
    // The panel's note when this run's settings are thrown away at its end (scripts/run.sh
    // --demo sets VEXMIRA_DEMO=1); empty otherwise.
    Q_PROPERTY(QString temporarySettingsNote READ temporarySettingsNote CONSTANT)
public:
    static inline const QString kAudioKey = QStringLiteral("vexmira:audio");
    static inline const QString kRememberAppearanceKey = QStringLiteral("vexmira:remember-appearance");

    // `storage` is borrowed; nullptr means nothing is kept.
    explicit FeatureSwitches(LocalStorage *storage, QObject *parent = nullptr);

    bool forwardAudio() const { return _forwardAudio; }
    Q_INVOKABLE void setForwardAudio(bool on);
    bool rememberAppearance() const { return _rememberAppearance; }
    Q_INVOKABLE void setRememberAppearance(bool on);
    QString temporarySettingsNote() const;

Q_SIGNALS:
    void forwardAudioChanged();
    void rememberAppearanceChanged();

private:
    bool load(const QString &key) const;
    void save(const QString &key, bool on);

    LocalStorage *_storage;
    bool _forwardAudio = false;
    bool _rememberAppearance = false;
};

} // namespace vexmira::ui
