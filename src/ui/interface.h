#pragma once
// The interface layer's start-up: the page-wide services, their QML registration and the
// root view.
//
// How the program's composition point uses it (it alone knows both the host and this layer):
//
//     QApplication app(argc, argv);
//     std::unique_ptr<WindowHost> window = ...;          // the host's window, typed
//     vexmira::ui::Interface ui(std::move(window));      // services + QML types, before any QML
//     // the window loads the root view; its root item is an Item that fills the window:
//     view.setSource(vexmira::ui::Interface::rootUrl()); // QQuickView (SizeRootObjectToView),
//     // or QQmlComponent(engine, rootUrl()).create() parented to window->contentItem().
//     ...
//     return app.exec();                                 // `ui` is destroyed after the window
//
// The Interface must outlive every QML object created from rootUrl(): destroy the window (or
// its engine) first. The services live exactly as long as the Interface.

#include <QObject>
#include <QUrl>

#include <memory>

namespace vexmira::adb {
class DeviceManager;
class PhoneBackend;
}

namespace vexmira::ui {

class AppearanceSettings;
class DeviceNotice;
class TopNavBarController;
class WindowHost;

class Interface : public QObject {
    Q_OBJECT
public:
    // Creates the single instances of the page services (AppearanceSettings with the stored
    // hotkeys, DeviceManager, MirrorSession and its features) and
    // registers them and every GUI target's QML types into the URI "Vexmira" 1.0, over
    // `windowHost` (the window's operations) and, when `usb` is given, over that source of USB
    // phones instead of the platform's. Main thread; a QGuiApplication exists.
    explicit Interface(std::unique_ptr<WindowHost> windowHost,
                       std::unique_ptr<adb::PhoneBackend> usb = nullptr, QObject *parent = nullptr);
    ~Interface() override;

    // qrc:/vexmira/ui/App.qml — an Item that fills its window.
    static QUrl rootUrl();

    // What the command line asked for: `device` (a listed serial, or with `network` a
    // "HOST:PORT" that is remembered like one added in the panel) is connected once the panel
    // has listed the devices, which opens the device view; with `recordFile` the session's
    // first stream is recorded into it. Call before the root view is loaded.
    void connectAtStart(const QString &device, bool network, const QString &recordFile);

    AppearanceSettings &appearanceSettings() const;
    adb::DeviceManager &deviceManager() const;
    WindowHost &windowHost() const;
    TopNavBarController &topNavBar() const;
    DeviceNotice &deviceNotice() const;

private:
    void registerTypes();
    // The session, its features and the device view: singletons and the GUI targets' types.
    void registerSessionTypes();
    void applyVideoOpacity();
    // The session's features in one list, which follows the session.
    void registerFeatures();
    // The device view's notice follows the session, the recording and the connection.
    void connectNotice();
    // The notice's "选择文件…" opens the file dialog; a file that passes is pushed at once.
    void connectServerFilePicker();

    struct Services;
    std::unique_ptr<Services> _services;
};

} // namespace vexmira::ui
