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
    // "视频编码器": the phone's video encoder by name (the server's video_encoder), for phones
    // whose default encoder fails; empty lets the phone choose. From the next session on.
    Q_PROPERTY(QString videoEncoder READ videoEncoder WRITE setVideoEncoder NOTIFY videoEncoderChanged)
    // "记住外观设置": opacity, transparent background, pin and mouse leave come back at start.
    Q_PROPERTY(bool rememberAppearance READ rememberAppearance WRITE setRememberAppearance
                   NOTIFY rememberAppearanceChanged)
    // The panel's note when this run's settings are thrown away at its end (scripts/run.sh
    // --demo sets VEXMIRA_DEMO=1); empty otherwise.
    Q_PROPERTY(QString temporarySettingsNote READ temporarySettingsNote CONSTANT)
public:
    static inline const QString kAudioKey = QStringLiteral("vexmira:audio");
    static inline const QString kVideoEncoderKey = QStringLiteral("vexmira:videoEncoder");
    static inline const QString kRememberAppearanceKey = QStringLiteral("vexmira:remember-appearance");

    // `storage` is borrowed; nullptr means nothing is kept.
    explicit FeatureSwitches(LocalStorage *storage, QObject *parent = nullptr);

    bool forwardAudio() const { return _forwardAudio; }
    Q_INVOKABLE void setForwardAudio(bool on);
    QString videoEncoder() const { return _videoEncoder; }
    // Stored trimmed; a name with characters other than letters, digits and "._-" is refused
    // (it goes onto the phone's command line) and nothing changes. Returns whether it was taken.
    Q_INVOKABLE bool setVideoEncoder(const QString &name);
    bool rememberAppearance() const { return _rememberAppearance; }
    Q_INVOKABLE void setRememberAppearance(bool on);
    QString temporarySettingsNote() const;

Q_SIGNALS:
    void forwardAudioChanged();
    void videoEncoderChanged();
    void rememberAppearanceChanged();

private:
    static bool isEncoderName(const QString &name);
    bool load(const QString &key) const;
    void save(const QString &key, bool on);

    LocalStorage *_storage;
    bool _forwardAudio = false;
    QString _videoEncoder;
    bool _rememberAppearance = false;
};

} // namespace vexmira::ui
