#include "host/global_hotkey_service.h"

#include "core/error.h"
#if defined(_WIN32)
#include "host/hotkeys_windows.h"
#else
#include "host/hotkeys_x11.h"
#endif

#include <QGuiApplication>
#include <QLoggingCategory>

// Defined here, in the part every platform builds; the X11 and Windows back ends declare it.
Q_LOGGING_CATEGORY(lcHotkeys, "vexmira.host.hotkeys")

namespace vexmira::host {

namespace {

// Where no implementation exists: every registration fails and says why.
class UnavailableHotkeys final : public GlobalHotkeyService {
public:
    explicit UnavailableHotkeys(QString reason) : _reason(std::move(reason)) {}
    int registerHotkey(const QString &) override { throw Error(_reason); }
    void unregisterHotkey(const QString &) override {}
    bool isRegistered(const QString &) const override { return false; }

private:
    QString _reason;
};

} // namespace

Accelerator GlobalHotkeyService::parseOrThrow(const QString &text)
{
    const std::optional<Accelerator> accelerator = Accelerator::parse(text);
    if (!accelerator)
        throw Error(QStringLiteral("Invalid hotkey \"%1\": not an accelerator this system knows")
                        .arg(text));
    return *accelerator;
}

void GlobalHotkeyService::unregisterAll()
{
    throw Error(QStringLiteral("global_shortcut.unregister_all not allowed: the host releases only "
                               "hotkeys named by whoever registered them"));
}

std::unique_ptr<GlobalHotkeyService> GlobalHotkeyService::create()
{
#if defined(_WIN32)
    try {
        return std::make_unique<HotkeysWindows>();
    } catch (const Error &e) {
        qCWarning(lcHotkeys).noquote() << e.message();
        return std::make_unique<UnavailableHotkeys>(e.message());
    }
#else
    if (QGuiApplication::platformName() == QLatin1String("xcb") || qEnvironmentVariableIsSet("DISPLAY")) {
        try {
            return std::make_unique<HotkeysX11>();
        } catch (const Error &e) {
            qCWarning(lcHotkeys).noquote() << e.message();
            return std::make_unique<UnavailableHotkeys>(e.message());
        }
    }
#endif
    return std::make_unique<UnavailableHotkeys>(
        QStringLiteral("Global hotkeys are not available on this desktop"));
}

} // namespace vexmira::host
