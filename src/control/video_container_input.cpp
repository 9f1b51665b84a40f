#include "control/video_container_input.h"

#include "control/clipboard_sync.h"
#include "control/control_channel.h"
#include "control/control_log.h"
#include "control/hover_helper.h"
#include "control/input_session.h"
#include "control/keyboard_injector.h"
#include "control/paste_text.h"
#include "core/error.h"

#include <QPointer>

#include <algorithm>

namespace vexmira::control {

VideoContainerInput::VideoContainerInput(InputSession &session, QObject *parent)
    : QObject(parent), _session(session)
{
    _poll.setInterval(PollIntervalMs);
    connect(&_poll, &QTimer::timeout, this, &VideoContainerInput::poll);
}

bool VideoContainerInput::isInputLive() const
{
    return _session.hasServerClient() && _session.hasCanvas() && _focused && _started && _running;
}

bool VideoContainerInput::isOnVideo(QPointF p) const
{
    const QRectF r = _session.canvasRect();
    if (r.isEmpty())
        return false;
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

bool VideoContainerInput::consumes(QPointF clientPosition) const
{
    return isInputLive() && isOnVideo(clientPosition);
}

void VideoContainerInput::sessionStartReturned()
{
    _started = true;
    if (!_running)
        _poll.start();
    Q_EMIT inputLiveChanged();
}

void VideoContainerInput::poll()
{
    if (!_session.isRunning())
        return;
    _running = true;
    _poll.stop();
    Q_EMIT inputLiveChanged();
}

void VideoContainerInput::sendTouch(const PointerEventData &event, MotionAction action)
{
    HoverHelper *hover = _session.hoverHelper();
    if (!isInputLive() || !hover || !isOnVideo(event.clientPosition))
        return;
    const QPointF device = _session.clientPositionToDevicePosition(event.clientPosition);
    const QSize size = _session.videoSize();
    TouchMessage m;
    m.action = action;
    m.pointerId = event.pointerType == PointerEventData::Type::Mouse ? SpecialPointerId::Finger
                                                                     : event.pointerId;
    m.pointerX = device.x();
    m.pointerY = device.y();
    m.screenWidth = size.width();
    m.screenHeight = size.height();
    m.pressure = event.pressure;
    m.actionButton = PointerEventData::actionButtonFor(event.button);
    m.buttons = event.buttons;
    const QList<TouchMessage> messages = hover->process(m);
    if (ControlChannel *controller = _session.controller()) {
        for (const TouchMessage &out : messages)
            _scope.spawn(controller->injectTouch(out), "touch");
    }
}

bool VideoContainerInput::pointerDown(const PointerEventData &event)
{
    if (!consumes(event.clientPosition))
        return false;
    Q_EMIT focusRequested();
    sendTouch(event, MotionAction::Down);
    return true;
}

bool VideoContainerInput::pointerMove(const PointerEventData &event)
{
    if (!consumes(event.clientPosition))
        return false;
    sendTouch(event, event.buttons == 0 ? MotionAction::HoverMove : MotionAction::Move);
    return true;
}

bool VideoContainerInput::pointerUp(const PointerEventData &event)
{
    if (!consumes(event.clientPosition))
        return false;
    sendTouch(event, MotionAction::Up);
    return true;
}

bool VideoContainerInput::pointerCancel(const PointerEventData &event)
{
    return pointerUp(event);
}

bool VideoContainerInput::pointerLeave(const PointerEventData &event)
{
    if (!consumes(event.clientPosition))
        return false;
    sendTouch(event, MotionAction::HoverExit);
    sendTouch(event, MotionAction::Up);
    return true;
}

bool VideoContainerInput::contextMenu(QPointF clientPosition)
{
    return consumes(clientPosition);
}

bool VideoContainerInput::wheel(QPointF clientPosition, QPointF delta)
{
    if (!consumes(clientPosition))
        return false;
    Q_EMIT focusRequested();
    ControlChannel *controller = _session.controller();
    if (!controller)
        return true;
    const QPointF device = _session.clientPositionToDevicePosition(clientPosition);
    const QSize size = _session.videoSize();
    ScrollMessage m;
    m.pointerX = device.x();
    m.pointerY = device.y();
    m.screenWidth = size.width();
    m.screenHeight = size.height();
    m.scrollX = -delta.x() / 100;
    m.scrollY = -delta.y() / 100;
    m.buttons = 0;
    // Each wheel event goes out as two identical scroll messages: the scroll distance per
    // wheel step that users of this program know on the phone is that of two.
    _scope.spawn(controller->injectScroll(m), "scroll");
    _scope.spawn(controller->injectScroll(m), "scroll");
    return true;
}

QPointF VideoContainerInput::wheelDeltaFromAngleDelta(QPoint angleDelta)
{
    return QPointF(-angleDelta.x() * 100.0 / 120.0, -angleDelta.y() * 100.0 / 120.0);
}

void VideoContainerInput::setFocusFlag(bool focused)
{
    if (_focused == focused)
        return;
    _focused = focused;
    Q_EMIT inputLiveChanged();
}

void VideoContainerInput::mouseEnter()
{
    Q_EMIT focusRequested();
    setFocusFlag(true);
}

void VideoContainerInput::mouseLeave()
{
    setFocusFlag(false);
}

void VideoContainerInput::focusIn()
{
    setFocusFlag(true);
}

void VideoContainerInput::focusOut()
{
    setFocusFlag(false);
}

bool VideoContainerInput::key(const KeyEventData &event)
{
    const bool pressSeen = event.down ? (_pressedCodes.insert(event.code), true) : _pressedCodes.remove(event.code);
    KeyboardInjector *keyboard = _session.keyboard();
    if (!isInputLive() || !keyboard)
        return false;
    if (!pressSeen)
        return true;
    const bool shortcut = event.down && (event.ctrlKey || event.metaKey);
    if (shortcut && event.code == u"KeyV") {
        paste();
        return true;
    }
    if (shortcut && _clipboardSync && _clipboardSync->enabled()
        && (event.code == u"KeyC" || event.code == u"KeyX")) {
        if (ControlChannel *controller = _session.controller())
            _scope.spawn(controller->getClipboard(event.code == u"KeyC" ? CopyKey::Copy : CopyKey::Cut),
                         "copy");
        return true;
    }
    if (event.down)
        keyboard->down(event.code);
    else
        keyboard->up(event.code);
    return true;
}

void VideoContainerInput::setClipboardSync(ClipboardSync *sync)
{
    _clipboardSync = sync;
}

bool VideoContainerInput::isInjectable(const QString &text)
{
    return isAsciiText(text);
}

void VideoContainerInput::injectInPieces(ControlChannel *controller, const QString &text)
{
    for (qsizetype at = 0; at < text.size(); at += MaxInjectTextBytes)
        _scope.spawn(controller->injectText(text.mid(at, MaxInjectTextBytes)), "text");
}

bool VideoContainerInput::refusePaste(const PastePlan &plan)
{
    if (plan.route != PasteRoute::Refused)
        return false;
    if (plan.tooLong)
        _session.advise(Error(QStringLiteral("Paste text longer than %1 bytes").arg(MaxPasteTextBytes),
                              ErrorKind::PasteTooLong));
    else
        _session.advise(Error(QStringLiteral("Paste of non-ASCII text below Android 7 (API %1)")
                                  .arg(_session.androidSdk()),
                              ErrorKind::PasteRefused));
    qCWarning(lcControl).noquote() << QStringLiteral("粘贴到设备失败:") << QStringLiteral("refused");
    return true;
}

bool VideoContainerInput::commitText(const QString &text)
{
    ControlChannel *controller = _session.controller();
    if (text.isEmpty() || !isInputLive() || !controller)
        return false;
    const PastePlan plan = planPaste(text, _session.androidSdk(), true);
    if (refusePaste(plan))
        return false;
    if (plan.route == PasteRoute::Inject) {
        injectInPieces(controller, text);
        return true;
    }
    if (_clipboardSync)
        _clipboardSync->phoneClipboardSetByDesktop(text);
    _scope.spawn(controller->setClipboard(0, true, text), "commit text");
    return true;
}

namespace {

QCoro::Task<void> writePaste(QPointer<ControlChannel> controller, QString text)
{
    try {
        co_await controller->setClipboard(0, true, std::move(text));
        qCInfo(lcControl).noquote() << QStringLiteral("已粘贴到设备:");
    } catch (const std::exception &e) {
        qCWarning(lcControl).noquote() << QStringLiteral("粘贴到设备失败:") << errorText(e);
    }
}

} // namespace

void VideoContainerInput::paste()
{
    ControlChannel *controller = _session.controller();
    if (!isInputLive() || !_session.hasServerClient() || !controller)
        return;
    QString text;
    try {
        if (!_clipboardReader)
            throw Error(QStringLiteral("Clipboard unavailable"));
        text = _clipboardReader();
    } catch (const std::exception &e) {
        qCWarning(lcControl).noquote() << QStringLiteral("粘贴到设备失败:") << errorText(e);
        return;
    }
    text = cleanPasteTextEnd(text);
    const PastePlan plan = planPaste(text, _session.androidSdk());
    if (refusePaste(plan))
        return;
    if (plan.route == PasteRoute::Inject) {
        injectInPieces(controller, text);
        return;
    }
    if (_clipboardSync)
        _clipboardSync->phoneClipboardSetByDesktop(text);
    _scope.spawn(writePaste(controller, std::move(text)), "paste");
}

} // namespace vexmira::control
