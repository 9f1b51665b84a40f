#include "ui/interface.h"

#include "adb/adb_key_store.h"
#include "adb/manager/device_manager.h"
#include "adb/manager/usb_phone_backend.h"
#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_backend.h"
#include "core/local_storage.h"
#include "ui/appearance/appearance_settings.h"
#include "ui/appearance_memory.h"
#include "ui/device_chooser_dialog.h"
#include "ui/models/device_notice.h"
#include "ui/models/feature_switches.h"
#include "ui/models/paired_devices_model.h"
#include "ui/models/wireless_pairing_model.h"
#include "ui/models/state_file.h"
#include "ui/server_file_dialog.h"
#include "ui/toolkit_translator.h"
#include "ui/top_nav_bar_controller.h"
#include "ui/window_contents.h"
#include "ui/window_host.h"
#include "ui/window_placement.h"

#include "mirror/mirror_session.h"
#include "mirror/server_file_resolver.h"
#include "session/session_controller.h"
#include "mirror/recording/recording_service.h"
#include "mirror/audio/audio_player.h"
#include "mirror/surface/video_surface.h"
#include "control/clipboard_sync.h"
#include "control/clipboard_sync_feature.h"
#include "control/quick/register_qml_types.h"
#include "control/session_input.h"
#include "session/feature_registry.h"
#include "ui/device/file_transfer_queue.h"
#include "ui/device/register_device_qml_types.h"
#include "ui/device/stats_feature.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

Q_LOGGING_CATEGORY(lcUi, "vexmira.ui.interface")

namespace vexmira::ui {

struct Interface::Services {
    std::unique_ptr<WindowHost> windowHost;
    std::unique_ptr<AppearanceSettings> appearance;
    std::unique_ptr<adb::DeviceManager> deviceManager;
    std::unique_ptr<TopNavBarController> topNavBar;
    std::unique_ptr<DeviceNotice> deviceNotice;
    std::unique_ptr<WindowPlacement> placement;
    std::unique_ptr<FeatureSwitches> switches;
    std::unique_ptr<AppearanceMemory> appearanceMemory;
    std::unique_ptr<mirror::MirrorSession> mirrorSession;
    // The phone's session: connects, mirrors and reconnects (one per phone).
    std::unique_ptr<session::SessionController> sessionController;
    std::unique_ptr<recording::RecordingService> recordingService;
    std::unique_ptr<control::ClipboardSync> clipboardSync;
    std::unique_ptr<control::SessionInput> sessionInput;
    std::unique_ptr<control::ClipboardSyncFeature> clipboardFeature;
    std::unique_ptr<FileTransferQueue> fileDrop;
    std::unique_ptr<StatsFeature> statsFeature;
    std::unique_ptr<session::FeatureRegistry> features;
    std::unique_ptr<mirror::audio::AudioPlayer> audioPlayer;
};

namespace {

std::unique_ptr<adb::DeviceManager> createDeviceManager(std::unique_ptr<adb::PhoneBackend> usb)
{
    if (!usb)
        usb = std::make_unique<adb::UsbPhoneBackend>(
            adb::usb::createUsbBackend(), std::make_unique<adb::usb::PermittedUsbDevices>(),
            [](std::vector<adb::usb::UsbPhone> candidates) { return chooseUsbPhone(std::move(candidates)); });
    return std::make_unique<adb::DeviceManager>(std::move(usb), std::make_unique<adb::AdbKeyStore>(),
                                                &LocalStorage::instance());
}

} // namespace

Interface::Interface(std::unique_ptr<WindowHost> windowHost, std::unique_ptr<adb::PhoneBackend> usb,
                     QObject *parent)
    : QObject(parent), _services(std::make_unique<Services>())
{
    Services &s = *_services;
    // Before any dialog or QML is made: the toolkit's own words in Chinese.
    QCoreApplication::installTranslator(new ToolkitTranslator(this));
    s.windowHost = std::move(windowHost);
    s.appearance = std::make_unique<AppearanceSettings>(&LocalStorage::instance());
    s.deviceManager = createDeviceManager(std::move(usb));
    s.topNavBar = std::make_unique<TopNavBarController>(*s.appearance, *s.windowHost);
    s.deviceNotice = std::make_unique<DeviceNotice>();
    s.placement = std::make_unique<WindowPlacement>(*s.windowHost, LocalStorage::instance());
    s.placement->restore();
    s.switches = std::make_unique<FeatureSwitches>(&LocalStorage::instance());
    s.appearanceMemory = std::make_unique<AppearanceMemory>(*s.appearance, *s.topNavBar, *s.windowHost,
                                                            *s.switches, LocalStorage::instance());
    s.appearanceMemory->restore();
    StateFile::expose(QStringLiteral("switches"), s.switches.get());
    StateFile::expose(QStringLiteral("appearance"), s.appearance.get());
    StateFile::expose(QStringLiteral("titleBar"), s.topNavBar.get());
    s.mirrorSession = std::make_unique<mirror::MirrorSession>();
    s.sessionController = std::make_unique<session::SessionController>(*s.deviceManager, *s.mirrorSession);
    StateFile::expose(QStringLiteral("sessionController"), s.sessionController.get());
    applyVideoOpacity();
    s.mirrorSession->setForwardAudio(s.switches->forwardAudio());
    connect(s.switches.get(), &FeatureSwitches::forwardAudioChanged, s.mirrorSession.get(),
            [&s] { s.mirrorSession->setForwardAudio(s.switches->forwardAudio()); });
    s.mirrorSession->setVideoEncoder(s.switches->videoEncoder());
    connect(s.switches.get(), &FeatureSwitches::videoEncoderChanged, s.mirrorSession.get(),
            [&s] { s.mirrorSession->setVideoEncoder(s.switches->videoEncoder()); });
    s.audioPlayer = std::make_unique<mirror::audio::AudioPlayer>();
    s.recordingService = std::make_unique<recording::RecordingService>();
    s.clipboardSync = std::make_unique<control::ClipboardSync>(&LocalStorage::instance());
    s.clipboardSync->setDesktopWriter([](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text, QClipboard::Clipboard);
    });
    StateFile::expose(QStringLiteral("clipboard"), s.clipboardSync.get());
    registerFeatures();
    connectNotice();
    registerTypes();
    WindowContents::exposeWhenTesting(this);
}

void Interface::registerFeatures()
{
    Services &s = *_services;
    s.sessionInput = std::make_unique<control::SessionInput>(*s.mirrorSession);
    s.clipboardFeature = std::make_unique<control::ClipboardSyncFeature>(*s.sessionInput, *s.clipboardSync);
    s.fileDrop = std::make_unique<FileTransferQueue>();
    s.statsFeature = std::make_unique<StatsFeature>();
    s.features = std::make_unique<session::FeatureRegistry>();
    // The session's features, attached in this order and detached in reverse; a feature
    // comes after those it uses.
    s.features->add(*s.sessionInput);
    s.features->add(*s.clipboardFeature);
    s.features->add(*s.recordingService);
    s.features->add(*s.audioPlayer);
    s.features->add(*s.fileDrop);
    s.features->add(*s.statsFeature);
    s.sessionController->driveFeatures(*s.features);
    StateFile::expose(QStringLiteral("features"), s.features.get());
}

void Interface::connectNotice()
{
    Services &s = *_services;
    DeviceNotice *notice = s.deviceNotice.get();
    // A new connection starts afresh: whatever the notice said was about the last one.
    connect(s.deviceManager.get(), &adb::DeviceManager::deviceChanged, notice, [notice, &s] {
        if (s.deviceManager->device())
            notice->clear();
    });
    connect(s.mirrorSession.get(), &mirror::MirrorSession::failed, notice, &DeviceNotice::showSessionFailure);
    connect(s.mirrorSession.get(), &mirror::MirrorSession::runningChanged, notice, [notice](bool running) {
        if (running)
            notice->clear();
    });
    connect(s.mirrorSession.get(), &mirror::MirrorSession::audioFailed, notice, &DeviceNotice::showAudioFailure);
    connect(s.mirrorSession.get(), &mirror::MirrorSession::advised, notice, &DeviceNotice::showAdvice);
    StateFile::expose(QStringLiteral("session"), s.mirrorSession.get());
    connectServerFilePicker();
    connect(s.audioPlayer.get(), &mirror::audio::AudioPlayer::failed, notice, &DeviceNotice::showAudioFailure);
    StateFile::expose(QStringLiteral("audio"), s.audioPlayer.get());
    connect(s.recordingService.get(), &recording::RecordingService::recordingFailed, notice,
            &DeviceNotice::showRecordingFailed);
    recording::RecordingService *recorder = s.recordingService.get();
    connect(recorder, &recording::RecordingService::screenshotSaved, notice, [notice, recorder](const QString &path) {
        notice->showSaved(path, false, recorder->unwritableFolder(), recorder->unwritableReason());
    });
    connect(recorder, &recording::RecordingService::recordingSaved, notice, [notice, recorder](const QString &path) {
        notice->showSaved(path, true, recorder->unwritableFolder(), recorder->unwritableReason());
    });
    connect(recorder, &recording::RecordingService::recordingRedirected, notice,
            &DeviceNotice::showRecordingRedirected);
    connect(recorder, &recording::RecordingService::screenshotFailed, notice, &DeviceNotice::showScreenshotFailed);
    StateFile::expose(QStringLiteral("recording"), s.recordingService.get());
    connect(notice, &DeviceNotice::openFolderRequested, notice, [](const QString &folder) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            qCWarning(lcUi).noquote() << "Cannot open the folder" << folder;
    });
    StateFile::expose(QStringLiteral("notice"), notice);
}

void Interface::connectServerFilePicker()
{
    Services &s = *_services;
    DeviceNotice *notice = s.deviceNotice.get();
    mirror::MirrorSession *session = s.mirrorSession.get();
    connect(notice, &DeviceNotice::serverFilePickRequested, this, [notice, session] {
        QWindow *owner = nullptr;
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window->isVisible() && qobject_cast<QQuickWindow *>(window)
                && (!owner || window->width() * window->height() > owner->width() * owner->height()))
                owner = window;
        const QPointer<DeviceNotice> alive(notice);
        openServerFileDialog(owner, [alive, session](const QString &path) {
            if (!alive)
                return;
            try {
                session->serverFiles()->adopt(path);
            } catch (const Error &e) {
                qCWarning(lcUi).noquote() << "The picked server file is refused:" << e.message();
                alive->showSessionFailure(e);
                return;
            }
            // The picked file is the one to push now: start the session again with it.
            alive->retry();
        });
    });
}

Interface::~Interface()
{
    // Users before what they use: the title bar and hotkeys before the settings and the
    // host, the session before the device it borrows.
    _services->appearanceMemory.reset();
    _services->topNavBar.reset();
    _services->placement.reset();
    // The features let go of the session before any of them goes.
    _services->features.reset();
    _services->statsFeature.reset();
    _services->fileDrop.reset();
    _services->clipboardFeature.reset();
    _services->sessionInput.reset();
    _services->recordingService.reset();
    _services->audioPlayer.reset();
    _services->sessionController.reset();
    _services->mirrorSession.reset();
    _services->deviceManager.reset();
    _services->deviceNotice.reset();
}

QUrl Interface::rootUrl()
{
    return QUrl(QStringLiteral("qrc:/vexmira/ui/App.qml"));
}

void Interface::connectAtStart(const QString &device, bool network, const QString &recordFile)
{
    Services &s = *_services;
    s.deviceManager->setStartDevice(network ? s.deviceManager->addNetworkDevice(device).serial : device);
    if (!recordFile.isEmpty())
        s.recordingService->recordFromFirstPacket(recordFile);
}

AppearanceSettings &Interface::appearanceSettings() const { return *_services->appearance; }
adb::DeviceManager &Interface::deviceManager() const { return *_services->deviceManager; }
WindowHost &Interface::windowHost() const { return *_services->windowHost; }
TopNavBarController &Interface::topNavBar() const { return *_services->topNavBar; }
DeviceNotice &Interface::deviceNotice() const { return *_services->deviceNotice; }

void Interface::registerTypes()
{
    Services &s = *_services;
    // The instances stay owned here; QML must not delete them.
    for (QObject *object : {static_cast<QObject *>(s.appearance.get()),
                            static_cast<QObject *>(s.deviceManager.get()),
                            static_cast<QObject *>(s.topNavBar.get()),
                            static_cast<QObject *>(s.deviceNotice.get()),
                            static_cast<QObject *>(s.switches.get()),

                            static_cast<QObject *>(s.placement.get())})
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "AppearanceSettings", s.appearance.get());
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "DeviceManager", s.deviceManager.get());
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "TopNavBarController", s.topNavBar.get());
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "DeviceNotice", s.deviceNotice.get());
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "WindowPlacement", s.placement.get());
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "FeatureSwitches", s.switches.get());
    qmlRegisterType<PairedDevicesModel>("Vexmira", 1, 0, "PairedDevicesModel");
    qmlRegisterType<WirelessPairingModel>("Vexmira", 1, 0, "WirelessPairingModel");
    qmlRegisterUncreatableType<adb::AdbDevice>("Vexmira", 1, 0, "AdbDevice",
                                               QStringLiteral("Made by DeviceManager"));
    registerSessionTypes();
}

void Interface::registerSessionTypes()
{
    Services &s = *_services;
    QQmlEngine::setObjectOwnership(s.mirrorSession.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "MirrorSession", s.mirrorSession.get());
    QQmlEngine::setObjectOwnership(s.sessionController.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "SessionController", s.sessionController.get());
    QQmlEngine::setObjectOwnership(s.recordingService.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "RecordingService", s.recordingService.get());
    vexmira::mirror::registerQmlTypes();
    QQmlEngine::setObjectOwnership(s.clipboardSync.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "ClipboardSync", s.clipboardSync.get());
    QQmlEngine::setObjectOwnership(s.sessionInput.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "SessionInput", s.sessionInput.get());
    vexmira::control::registerQmlTypes();
    registerDeviceQmlTypes();
    QQmlEngine::setObjectOwnership(s.fileDrop.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "FileDropFeature", s.fileDrop.get());
    QQmlEngine::setObjectOwnership(s.statsFeature.get(), QQmlEngine::CppOwnership);
    qmlRegisterSingletonInstance("Vexmira", 1, 0, "StatsFeature", s.statsFeature.get());
}

void Interface::applyVideoOpacity()
{
    // The picture's own layer: the surface the session puts into the video container. The
    // two layers around it (the wrapper and the container) take the same value in App.qml,
    // so the picture shows at the cube of the fraction.
    Services &s = *_services;
    const auto apply = [&s] {
        if (QObject *canvas = s.mirrorSession->canvasObject())
            canvas->setProperty("opacity", s.appearance->videoLayerOpacity());
    };
    connect(s.mirrorSession.get(), &mirror::MirrorSession::canvasChanged, this, apply);
    connect(s.appearance.get(), &AppearanceSettings::windowOpacityChanged, this, apply);
}

} // namespace vexmira::ui
