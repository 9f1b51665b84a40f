#pragma once

#include "core/async/scope.h"

#include <QPointer>
#include <QStringView>

#include <cstdint>

namespace vexmira::control {

class ControlChannel;

// Turns keyboard `code` names into Android key messages and keeps the modifier and lock state
// whose meta state goes with every key. One per session start; main thread only.
//
// The desktop's real lock states are not read: caps lock starts off and num lock on. Held
// modifiers are never cleared behind the user's back; a key released while input is not live
// stays held until it is pressed and released again.
class KeyboardInjector {
public:
    // `controller` receives the key messages; while it is null (or gone) nothing is sent.
    explicit KeyboardInjector(ControlChannel *controller);

    // A key was pressed / released. Unknown codes are ignored. The modifier state is updated
    // before the meta state is computed, so a modifier's own Down carries its bits and its Up
    // does not. The message is issued without waiting; a failed write is not reported.
    void down(QStringView code);
    void up(QStringView code);

    uint32_t getMetaState() const;
    // Updates the modifier and lock fields for an Android key code. Caps and num lock flip on
    // press only; other key codes (scroll lock included) change nothing.
    void setModifier(uint32_t keyCode, bool pressed);
    // Nothing to release; kept so the session can end every input object the same way.
    void dispose() {}

private:
    void send(QStringView code, bool pressed);

    QPointer<ControlChannel> _controller;
    bool _controlLeft = false;
    bool _controlRight = false;
    bool _shiftLeft = false;
    bool _shiftRight = false;
    bool _altLeft = false;
    bool _altRight = false;
    bool _metaLeft = false;
    bool _metaRight = false;
    bool _capsLock = false;
    bool _numLock = true;
    async::Scope _scope; // the key messages, sent without waiting
};

} // namespace vexmira::control
