#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace vexmira::host {

class MainWindow;

// The notification-area icon "main-tray": the window icon, tooltip "Vexmira", and a menu of
// "显示窗口" (show and focus the main window) and "退出" (end the program with status 0),
// which also opens on a left click. Created once at start-up (the notification-area icon
// itself when first shown or asked for), kept until exit; never changed by the program
// afterwards. Main thread only.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    static inline const QString id = QStringLiteral("main-tray");

    // `window` may go away first (the show actions then do nothing). `quit` is called for the
    // quit item. Throws vexmira::Error when the icon or its menu cannot be created.
    TrayIcon(MainWindow *window, std::function<void()> quit, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop offers a notification area at all.
    static bool isAvailable();

    void show();
    void hide();
    bool isVisible() const;

    QSystemTrayIcon &icon() const;
    QMenu &menu() const { return *_menu; }

    // The menu handler: "show" shows and focuses the window, "quit" requests exit, any other
    // id is ignored.
    void handleMenuItem(const QString &itemId);

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void showWindow();

    QPointer<MainWindow> _window;
    std::function<void()> _quit;
    std::unique_ptr<QMenu> _menu;
    QIcon _image;
    mutable std::unique_ptr<QSystemTrayIcon> _icon;
};

} // namespace vexmira::host
