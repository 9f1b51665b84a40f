#pragma once
// "记住外观设置": the window's look kept across starts, only while the user asks for it.

#include "core/async/scope.h"

#include <QObject>

namespace vexmira {
class LocalStorage;
}

namespace vexmira::ui {

class AppearanceSettings;
class FeatureSwitches;
class TopNavBarController;
class WindowHost;

// While the switch is on, the opacity, the transparent background, the pin and the
// mouse-leave behaviour (switch and action) are stored under "vexmira:appearance" (JSON
// {"windowOpacity", "useTransparentBackground", "pinned", "autoMinimizeOnMouseLeave",
// "mouseLeaveAction"}) at every change, and restore() puts them back at start. Switched off,
// the stored look is forgotten and every start begins from the defaults again. All borrowed
// objects outlive this one. Main thread.
class AppearanceMemory : public QObject {
    Q_OBJECT
public:
    AppearanceMemory(AppearanceSettings &appearance, TopNavBarController &titleBar, WindowHost &host,
                     FeatureSwitches &switches, LocalStorage &storage, QObject *parent = nullptr);

    // Applies the stored look when the switch is on (before the title bar reads the pin).
    // Fields missing or of the wrong type keep their defaults.
    void restore();

    static inline const QString kKey = QStringLiteral("vexmira:appearance");

private:
    void save();

    AppearanceSettings &_appearance;
    TopNavBarController &_titleBar;
    WindowHost &_host;
    FeatureSwitches &_switches;
    LocalStorage &_storage;
    // While restore() applies the stored look, its changes are not written back one by one.
    bool _restoring = false;
    async::Scope _scope; // the pin's restoring
};

} // namespace vexmira::ui
