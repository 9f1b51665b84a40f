#include "control/keyboard_injector.h"

#include "control/android_key_code.h"
#include "control/control_channel.h"

namespace vexmira::control {

KeyboardInjector::KeyboardInjector(ControlChannel *controller) : _controller(controller) {}

void KeyboardInjector::down(QStringView code)
{
    send(code, true);
}

void KeyboardInjector::up(QStringView code)
{
    send(code, false);
}

void KeyboardInjector::send(QStringView code, bool pressed)
{
    const auto keyCode = AndroidKeyCode::lookup(code);
    if (!keyCode)
        return;
    setModifier(*keyCode, pressed);
    if (_controller)
        _scope.spawn(_controller->injectKeyCode(pressed ? KeyAction::Down : KeyAction::Up, *keyCode, 0,
                                                getMetaState()),
                     "key");
}

void KeyboardInjector::setModifier(uint32_t keyCode, bool pressed)
{
    switch (keyCode) {
    case AndroidKeyCode::ControlLeft: _controlLeft = pressed; break;
    case AndroidKeyCode::ControlRight: _controlRight = pressed; break;
    case AndroidKeyCode::ShiftLeft: _shiftLeft = pressed; break;
    case AndroidKeyCode::ShiftRight: _shiftRight = pressed; break;
    case AndroidKeyCode::AltLeft: _altLeft = pressed; break;
    case AndroidKeyCode::AltRight: _altRight = pressed; break;
    case AndroidKeyCode::MetaLeft: _metaLeft = pressed; break;
    case AndroidKeyCode::MetaRight: _metaRight = pressed; break;
    case AndroidKeyCode::CapsLock:
        if (pressed)
            _capsLock = !_capsLock;
        break;
    case AndroidKeyCode::NumLock:
        if (pressed)
            _numLock = !_numLock;
        break;
    default:
        break;
    }
}

uint32_t KeyboardInjector::getMetaState() const
{
    using namespace MetaState;
    uint32_t state = 0;
    if (_altLeft)
        state |= AltOn | AltLeftOn;
    if (_altRight)
        state |= AltOn | AltRightOn;
    if (_shiftLeft)
        state |= ShiftOn | ShiftLeftOn;
    if (_shiftRight)
        state |= ShiftOn | ShiftRightOn;
    if (_controlLeft)
        state |= CtrlOn | CtrlLeftOn;
    if (_controlRight)
        state |= CtrlOn | CtrlRightOn;
    if (_metaLeft)
        state |= MetaOn | MetaLeftOn;
    if (_metaRight)
        state |= MetaOn | MetaRightOn;
    if (_capsLock)
        state |= CapsLockOn;
    if (_numLock)
        state |= NumLockOn;
    return state;
}

} // namespace vexmira::control
