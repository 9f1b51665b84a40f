#pragma once

#include "host/accelerator.h"
#include "host/global_hotkey_service.h"

#include <QHash>
#include <QList>
#include <QTimer>

#include <windows.h>

namespace vexmira::host {

// Global hotkeys on Windows: RegisterHotKey on a message-only window of this thread (Qt's
// event loop dispatches its WM_HOTKEY). A combination is registered for the key that produces
// its main key and, where free, the keypad's key of the same name (digits, operators), as the
// X11 service grabs both. MOD_NOREPEAT folds auto-repeat away; Windows reports no release, so
// the held keys are polled after a press until the main key goes up, then one release follows.
// A combination another program holds fails registration with the same texts as on X11.
class HotkeysWindows final : public GlobalHotkeyService {
    Q_OBJECT
public:
    // Throws vexmira::Error when the message window cannot be created.
    HotkeysWindows();
    ~HotkeysWindows() override;

    int registerHotkey(const QString &accelerator) override;
    void unregisterHotkey(const QString &accelerator) override;
    bool isRegistered(const QString &accelerator) const override;

private:
    struct Registration {
        QString text; // as registered
        int id = 0;
        QList<int> systemIds; // RegisterHotKey ids: the main key first, then the keypad's
        QList<UINT> keys;     // the virtual keys, in the same order
    };

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void onHotkey(int systemId);
    void pollRelease();
    void release(Registration &registration);

    HWND _window = nullptr;
    QHash<QString, Registration> _registrations; // canonical text -> registration
    QString _down;      // canonical text of the combination held down, empty when none
    UINT _downKey = 0;  // the virtual key that went down with it
    QTimer _releasePoll;
    int _nextId = 1;
    int _nextSystemId = 1;
};

} // namespace vexmira::host
