#include "host/tray_icon.h"

#include "core/error.h"
#include "host/application_record.h"
#include "host/main_window.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

namespace vexmira::host {

namespace {

QAction *addItem(QMenu &menu, const QString &itemId, const QString &text)
{
    QAction *action = menu.addAction(text);
    action->setObjectName(itemId);
    action->setData(itemId);
    return action;
}

} // namespace

TrayIcon::TrayIcon(MainWindow *window, std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , _window(window)
    , _quit(std::move(quit))
    , _menu(std::make_unique<QMenu>())
{
    setObjectName(id);
    addItem(*_menu, QStringLiteral("show"), QStringLiteral("显示窗口"));
    addItem(*_menu, QStringLiteral("quit"), QStringLiteral("退出"));
    connect(_menu.get(), &QMenu::triggered, this,
            [this](QAction *action) { handleMenuItem(action->data().toString()); });

    _image = window ? window->icon() : QIcon();
    if (_image.isNull())
        throw Error(QStringLiteral("Failed to create the tray icon: no window icon"));
}

QSystemTrayIcon &TrayIcon::icon() const
{
    // Made when first needed: creating it asks the desktop (D-Bus, X) for its notification
    // area, which costs the start-up several milliseconds before the window's first frame.
    if (!_icon) {
        _icon = std::make_unique<QSystemTrayIcon>(_image);
        _icon->setObjectName(id);
        _icon->setToolTip(ApplicationRecord::productName);
        _icon->setContextMenu(_menu.get());
        connect(_icon.get(), &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
    }
    return *_icon;
}

TrayIcon::~TrayIcon()
{
    // The icon goes first: it holds the menu as its context menu.
    _icon.reset();
}

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show() { icon().show(); }
void TrayIcon::hide()
{
    if (_icon)
        _icon->hide();
}
bool TrayIcon::isVisible() const { return _icon && _icon->isVisible(); }

void TrayIcon::handleMenuItem(const QString &itemId)
{
    if (itemId == QLatin1String("show"))
        showWindow();
    else if (itemId == QLatin1String("quit") && _quit)
        _quit();
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Qt reports one Trigger per left click (the X11 tray on the press, others on the
    // release); it stands for the released left click. The menu opens on a left click too.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    showWindow();
    if (!_menu->isVisible())
        _menu->popup(QCursor::pos());
}

void TrayIcon::showWindow()
{
    if (_window)
        _window->showAndFocus();
}

} // namespace vexmira::host
