#pragma once
// The window-appearance state shared by the title bar, the settings view, the hotkeys and the
// video area.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::ui {

// One instance for the whole interface (created by Interface). Only `hotkeys` is persisted
// (local storage "vexmira:hotkeys"); every other field starts from its initial value at each
// start. Main thread only; every setter emits the field's change signal only on a change.
//
// `hotkeys` is the HotkeyConfig: the six actions of hotkeyActions() in that order, each an
// accelerator text or null (an invalid QVariant in the map). The hotkey synchroniser reads it
// and follows hotkeysChanged().
class AppearanceSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useTransparentBackground READ useTransparentBackground
                   WRITE setTransparentBackground NOTIFY useTransparentBackgroundChanged)
    Q_PROPERTY(int windowOpacity READ windowOpacity NOTIFY windowOpacityChanged)
    Q_PROPERTY(bool autoMinimizeOnMouseLeave READ autoMinimizeOnMouseLeave
                   WRITE setAutoMinimizeOnMouseLeave NOTIFY autoMinimizeOnMouseLeaveChanged)
    Q_PROPERTY(QString mouseLeaveAction READ mouseLeaveAction WRITE setMouseLeaveAction
                   NOTIFY mouseLeaveActionChanged)
    Q_PROPERTY(QVariantMap hotkeys READ hotkeys NOTIFY hotkeysChanged)
    // The stats overlay over the video; off at every start.
    Q_PROPERTY(bool statsOverlay READ statsOverlay WRITE setStatsOverlay NOTIFY statsOverlayChanged)
    // The video area's opacity variable: windowOpacity / 100 with two decimals ("1.00",
    // "0.55"); each of the video's three nested layers takes videoLayerOpacity.
    Q_PROPERTY(QString windowOpacityVariable READ windowOpacityVariable NOTIFY windowOpacityChanged)
    Q_PROPERTY(qreal videoLayerOpacity READ videoLayerOpacity NOTIFY windowOpacityChanged)
    Q_PROPERTY(int minOpacity READ minOpacity CONSTANT)
    Q_PROPERTY(int maxOpacity READ maxOpacity CONSTANT)
    Q_PROPERTY(int opacityStep READ opacityStep CONSTANT)
public:
    static constexpr int kMinOpacity = 10;
    static constexpr int kMaxOpacity = 100;
    static constexpr int kOpacityStep = 5;
    static inline const QString kHotkeysKey = QStringLiteral("vexmira:hotkeys");

    // Loads the hotkeys from `storage` (borrowed; nullptr means no local storage).
    explicit AppearanceSettings(LocalStorage *storage, QObject *parent = nullptr);

    // quitApp, increaseOpacity, decreaseOpacity, toggleBackground, toggleAutoMinimize,
    // toggleStatsOverlay.
    static const QStringList &hotkeyActions();

    bool useTransparentBackground() const { return _useTransparentBackground; }
    int windowOpacity() const { return _windowOpacity; }
    bool autoMinimizeOnMouseLeave() const { return _autoMinimizeOnMouseLeave; }
    QString mouseLeaveAction() const { return _mouseLeaveAction; }
    QVariantMap hotkeys() const { return _hotkeys; }
    // The accelerator of `action`, or an empty text when it has none.
    QString hotkey(const QString &action) const;
    QString windowOpacityVariable() const;
    qreal videoLayerOpacity() const { return _windowOpacity / 100.0; }
    int minOpacity() const { return kMinOpacity; }
    int maxOpacity() const { return kMaxOpacity; }
    int opacityStep() const { return kOpacityStep; }

    Q_INVOKABLE void setTransparentBackground(bool flag);
    Q_INVOKABLE void toggleTransparentBackground();
    // Rounds (halves up) and clamps to 10..100, never refuses; below 100 turns the transparent
    // background on, 100 turns it off. A value that is not a number is ignored.
    Q_INVOKABLE void setWindowOpacity(double value);
    Q_INVOKABLE void increaseOpacity(int step = kOpacityStep);
    Q_INVOKABLE void decreaseOpacity(int step = kOpacityStep);
    Q_INVOKABLE void setAutoMinimizeOnMouseLeave(bool flag);
    Q_INVOKABLE void toggleAutoMinimizeOnMouseLeave();
    bool statsOverlay() const { return _statsOverlay; }
    void setStatsOverlay(bool on);
    Q_INVOKABLE void toggleStatsOverlay() { setStatsOverlay(!_statsOverlay); }
    // "minimize" or "transparent"; anything else is ignored.
    Q_INVOKABLE void setMouseLeaveAction(const QString &action);
    // Sets one action's accelerator (empty text or null clears it) and saves the whole
    // configuration. Unknown actions are ignored.
    Q_INVOKABLE void setHotkey(const QString &action, const QVariant &accelerator);
    Q_INVOKABLE void clearHotkey(const QString &action);

    // The stored form: the six actions in order, each a string or null.
    QByteArray hotkeysJson() const;

Q_SIGNALS:
    void useTransparentBackgroundChanged();
    void windowOpacityChanged();
    void autoMinimizeOnMouseLeaveChanged();
    void mouseLeaveActionChanged();
    void hotkeysChanged();
    void statsOverlayChanged();

private:
    void loadHotkeys();
    void saveHotkeys();

    LocalStorage *_storage;
    bool _useTransparentBackground = false;
    int _windowOpacity = kMaxOpacity;
    bool _autoMinimizeOnMouseLeave = false;
    bool _statsOverlay = false;
    QString _mouseLeaveAction = QStringLiteral("minimize");
    QVariantMap _hotkeys;
};

} // namespace vexmira::ui
