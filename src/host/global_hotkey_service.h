#pragma once

#include "host/accelerator.h"

#include <QObject>
#include <QString>

#include <memory>

namespace vexmira::host {

// System-wide hotkeys for this process. One implementation per window system
// (hotkeys_<os>.cpp); create() picks the one for the running system. Accelerator texts are
// parsed with Accelerator::parse (case is ignored); two texts naming the same combination
// are the same hotkey. Main thread only.
class GlobalHotkeyService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The service for this desktop, or one whose every registration fails with a clear text
    // where the system offers no global hotkeys (or none is implemented).
    static std::unique_ptr<GlobalHotkeyService> create();

    // Registers `accelerator` and returns its id (> 0). Throws vexmira::Error when the text
    // cannot be parsed, the combination is already registered here, or another program
    // holds it.
    virtual int registerHotkey(const QString &accelerator) = 0;
    // Releases it. Throws vexmira::Error when the text cannot be parsed; a combination that
    // is not registered is left alone.
    virtual void unregisterHotkey(const QString &accelerator) = 0;
    // False also for a text that cannot be parsed.
    virtual bool isRegistered(const QString &accelerator) const = 0;
    // Refused, always: a registration stays until whoever made it releases it, so one caller
    // cannot drop another's. Throws vexmira::Error with the refusal text; nothing changes.
    void unregisterAll();

protected:
    // The parsed text. Throws vexmira::Error("Invalid hotkey ...") for one that is not an
    // accelerator.
    static Accelerator parseOrThrow(const QString &text);

Q_SIGNALS:
    // `accelerator` is the text the combination was registered with. Every press is
    // followed by one release of the same id.
    void pressed(const QString &accelerator, int id);
    void released(const QString &accelerator, int id);
};

} // namespace vexmira::host
