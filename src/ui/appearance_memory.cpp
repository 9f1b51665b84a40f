#include "ui/appearance_memory.h"

#include "core/error.h"
#include "core/local_storage.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/models/feature_switches.h"
#include "ui/top_nav_bar_controller.h"
#include "ui/window_host.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QCoro/QCoroTask>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace vexmira::ui {
namespace {

QCoro::Task<> pinWindow(WindowHost &host)
{
    try {
        co_await host.setAlwaysOnTop(true);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "Failed to restore the always-on-top state" << errorText(e);
    }
}

} // namespace

AppearanceMemory::AppearanceMemory(AppearanceSettings &appearance, TopNavBarController &titleBar,
                                   WindowHost &host, FeatureSwitches &switches, LocalStorage &storage,
                                   QObject *parent)
    : QObject(parent), _appearance(appearance), _titleBar(titleBar), _host(host), _switches(switches),
      _storage(storage)
{
    for (auto signal : {&AppearanceSettings::windowOpacityChanged, &AppearanceSettings::useTransparentBackgroundChanged,
                        &AppearanceSettings::autoMinimizeOnMouseLeaveChanged,
                        &AppearanceSettings::mouseLeaveActionChanged})
        connect(&_appearance, signal, this, &AppearanceMemory::save);
    connect(&_titleBar, &TopNavBarController::pinnedChanged, this, &AppearanceMemory::save);
    connect(&_switches, &FeatureSwitches::rememberAppearanceChanged, this, [this] {
        if (_switches.rememberAppearance())
            save();
        else
            _storage.removeItem(kKey);
    });
}

void AppearanceMemory::restore()
{
    if (!_switches.rememberAppearance())
        return;
    const std::optional<QString> stored = _storage.getItem(kKey);
    if (!stored)
        return;
    const QJsonObject o = QJsonDocument::fromJson(stored->toUtf8()).object();
    _restoring = true;
    // The opacity first: below 100 it turns the transparent background on by itself.
    if (o.value("windowOpacity").isDouble())
        _appearance.setWindowOpacity(o.value("windowOpacity").toDouble());
    if (o.value("useTransparentBackground").isBool())
        _appearance.setTransparentBackground(o.value("useTransparentBackground").toBool());
    if (o.value("mouseLeaveAction").isString())
        _appearance.setMouseLeaveAction(o.value("mouseLeaveAction").toString());
    if (o.value("autoMinimizeOnMouseLeave").isBool())
        _appearance.setAutoMinimizeOnMouseLeave(o.value("autoMinimizeOnMouseLeave").toBool());
    if (o.value("pinned").toBool())
        _scope.spawn(pinWindow(_host), "restore pin");
    _restoring = false;
    qCInfo(lcUi).noquote() << "Restored the remembered appearance:" << *stored;
}

void AppearanceMemory::save()
{
    if (_restoring || !_switches.rememberAppearance())
        return;
    const QJsonObject o{{"windowOpacity", _appearance.windowOpacity()},
                        {"useTransparentBackground", _appearance.useTransparentBackground()},
                        {"pinned", _titleBar.pinned()},
                        {"autoMinimizeOnMouseLeave", _appearance.autoMinimizeOnMouseLeave()},
                        {"mouseLeaveAction", _appearance.mouseLeaveAction()}};
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (_storage.getItem(kKey) != text && !_storage.setItem(kKey, text))
        qCWarning(lcUi) << "Failed to persist" << kKey << _storage.filePath();
}

} // namespace vexmira::ui
