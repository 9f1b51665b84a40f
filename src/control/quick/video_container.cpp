#include "control/quick/video_container.h"

#include "control/clipboard_sync.h"
#include "control/control_channel.h"
#include "control/control_log.h"
#include "control/scan_code_table.h"
#include "control/session_input.h"
#include "control/video_container_input.h"
#include "mirror/mirror_session.h"
#include "core/error.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointingDevice>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqml.h>

#include <algorithm>

namespace vexmira::control {

namespace {

using Type = PointerEventData::Type;

bool isPen(const QPointingDevice *device)
{
    if (!device)
        return false;
    switch (device->type()) {
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
        return true;
    default:
        return false;
    }
}

bool isTouch(const QPointingDevice *device)
{
    return device && (device->type() == QInputDevice::DeviceType::TouchScreen
                      || device->type() == QInputDevice::DeviceType::TouchPad);
}

// Pens get ids of their own, clear of small touch-point ids.
int64_t penPointerId(const QPointingDevice *device)
{
    return 1000000 + int64_t(device->systemId() & 0xFFFFFF);
}

// A mouse or pen event (pens reach items as mouse events) in the rules' terms.
PointerEventData pointerData(QMouseEvent *event, Qt::MouseButton changed)
{
    const QPointingDevice *device = event->pointingDevice();
    if (isPen(device)) {
        const double pressure = event->points().isEmpty() ? -1 : event->points().first().pressure();
        return PointerEventData::point(Type::Pen, penPointerId(device), event->scenePosition(),
                                       pressure, changed, event->buttons());
    }
    return PointerEventData::mouse(event->scenePosition(), changed, event->buttons());
}

// Pointer-event semantics: down only for the first button, up only for the last; a button
// changing while others stay held is a move.
bool isFirstButton(QMouseEvent *event)
{
    return (event->buttons() & ~event->button()) == Qt::NoButton;
}

QString clipboardText()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        throw Error(QStringLiteral("Clipboard unavailable"));
    return clipboard->text();
}

} // namespace

VideoContainer::VideoContainer(QQuickItem *parent) : QQuickItem(parent)
{
    setObjectName(QStringLiteral("videoContainer"));
    setFlag(ItemIsFocusScope, false);
    setFlag(ItemAcceptsInputMethod, true);
    setActiveFocusOnTab(true);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setAcceptTouchEvents(true);
    setClip(true);
    setCursor(Qt::CrossCursor);
}

VideoContainer::~VideoContainer()
{
    _scope.end();
    if (_keyFilterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

QObject *VideoContainer::session() const
{
    return _session;
}

void VideoContainer::setSession(QObject *session)
{
    auto *s = qobject_cast<mirror::MirrorSession *>(session);
    if (s == _session)
        return;
    _session = s;
    if (isComponentComplete())
        bindSession();
    Q_EMIT sessionChanged();
}

void VideoContainer::setDeviceManager(QObject *manager)
{
    if (manager == _deviceManager)
        return;
    _deviceManager = manager;
    Q_EMIT deviceManagerChanged();
}

QObject *VideoContainer::sessionInputObject() const
{
    return _sessionInput;
}

void VideoContainer::setSessionInput(QObject *input)
{
    auto *s = qobject_cast<SessionInput *>(input);
    if (s == _sessionInput)
        return;
    _sessionInput = s;
    if (isComponentComplete())
        bindSession();
    Q_EMIT sessionInputChanged();
}

bool VideoContainer::inputLive() const
{
    return _input && _input->isInputLive();
}

QObject *VideoContainer::controller() const
{
    return _boundInput ? _boundInput->controllerObject() : nullptr;
}

QObject *VideoContainer::clipboardSync() const
{
    return _clipboardSync;
}

void VideoContainer::setClipboardSync(QObject *sync)
{
    auto *s = qobject_cast<ClipboardSync *>(sync);
    if (s == _clipboardSync)
        return;
    _clipboardSync = s;
    if (_input)
        _input->setClipboardSync(s);
    Q_EMIT clipboardSyncChanged();
}

QObject *VideoContainer::singleton(const char *name) const
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine)
        return nullptr;
    const int id = qmlTypeId("Vexmira", 1, 0, name);
    return id < 0 ? nullptr : engine->singletonInstance<QObject *>(id);
}

void VideoContainer::componentComplete()
{
    QQuickItem::componentComplete();
    if (!_session)
        _session = qobject_cast<mirror::MirrorSession *>(singleton("MirrorSession"));
    if (!_deviceManager)
        _deviceManager = singleton("DeviceManager");
    if (!_clipboardSync)
        _clipboardSync = qobject_cast<ClipboardSync *>(singleton("ClipboardSync"));
    if (!_sessionInput)
        _sessionInput = qobject_cast<SessionInput *>(singleton("SessionInput"));
    bindSession();
    mount();
}

// Makes the rules for the current session; events are ignored while there is none.
void VideoContainer::bindSession()
{
    if (_boundInput)
        disconnect(_boundInput, nullptr, this, nullptr);
    _input.reset();
    // Input only for the session it reads the picture of.
    _boundInput = _sessionInput && _session && &_sessionInput->session() == _session.data() ? _sessionInput.data() : nullptr;
    if (!_boundInput)
        return;
    _input = std::make_unique<VideoContainerInput>(*_boundInput);
    _input->setClipboardReader(clipboardText);
    _input->setClipboardSync(_clipboardSync);
    connect(_input.get(), &VideoContainerInput::focusRequested, this, [this] { forceActiveFocus(); });
    connect(_input.get(), &VideoContainerInput::inputLiveChanged, this, &VideoContainer::inputLiveChanged);
    connect(_input.get(), &VideoContainerInput::inputLiveChanged, this, &VideoContainer::logLiveVideo);
    connect(_input.get(), &VideoContainerInput::inputLiveChanged, this, &VideoContainer::inputLiveUpdated);
    connect(_boundInput, &SessionInput::inputObjectsChanged, this, &VideoContainer::controllerChanged);
    Q_EMIT controllerChanged();
}

void VideoContainer::mount()
{
    if (!_keyFilterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        _keyFilterInstalled = true;
    }
    if (!_session || !_deviceManager)
        return;
    const QMetaObject *manager = _deviceManager->metaObject();
    const int changed = manager->indexOfSignal("deviceChanged()");
    const int restart = metaObject()->indexOfMethod("restartSession()");
    if (changed >= 0)
        connect(_deviceManager, manager->method(changed), this, metaObject()->method(restart),
                Qt::UniqueConnection);
    // A phone without an Opus encoder is relaunched at once with AAC for its sound.
    connect(_session, &mirror::MirrorSession::relaunchWanted, this, &VideoContainer::restartSession,
            Qt::UniqueConnection);
    QObject *device = _deviceManager->property("device").value<QObject *>();
    if (!device)
        return;
    // A session that runs already keeps running and shows its picture here.
    _session->setRendererContainer(this);
    _scope.spawn(startSession(_scope.ref(this), _session, device), "session start");
}

void VideoContainer::restartSession()
{
    if (!_session || !_deviceManager || _session->launching())
        return;
    QObject *device = _deviceManager->property("device").value<QObject *>();
    if (device)
        _scope.spawn(restart(_scope.ref(this), _session, device), "session restart");
}

QCoro::Task<void> VideoContainer::restart(async::Scoped<VideoContainer> self,
                                          QPointer<mirror::MirrorSession> session,
                                          QPointer<QObject> device)
{
    // A session whose picture stopped (its decoder failed) still holds its server.
    if (session->hasServerClient())
        co_await session->stop();
    if (!self || !session || !device || session->launching() || session->hasServerClient())
        co_return;
    session->setRendererContainer(self.get());
    co_await startSession(self, session, device);
}

QCoro::Task<void> VideoContainer::startSession(async::Scoped<VideoContainer> self,
                                               QPointer<mirror::MirrorSession> session,
                                               QPointer<QObject> device)
{
    try {
        co_await session->start(qobject_cast<adb::AdbDevice *>(device.data()));
    } catch (const std::exception &e) {
        qCWarning(lcControl).noquote() << errorText(e);
    }
    if (self && self->_input)
        self->_input->sessionStartReturned();
}

// Where the video sits in the window once input is live: whole-program tests aim their
// pointer events with it ("vexmira.control.debug=true").
void VideoContainer::logLiveVideo()
{
    if (!inputLive() || !_session)
        return;
    const QRectF canvas = _session->canvasRect();
    if (canvas.isEmpty()) {
        // The canvas is laid out with the first frame.
        QTimer::singleShot(100, this, &VideoContainer::logLiveVideo);
        return;
    }
    qCDebug(lcControl).noquote() << QStringLiteral("input live: canvas %1 %2 %3 %4 video %5x%6")
                                        .arg(canvas.x()).arg(canvas.y()).arg(canvas.width())
                                        .arg(canvas.height()).arg(_session->width()).arg(_session->height());
}

void VideoContainer::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (_session && _session->running() && newGeometry.width() > 0 && newGeometry.height() > 0
        && newGeometry.size() != oldGeometry.size())
        _session->updateVideoContainer();
}

void VideoContainer::mousePressEvent(QMouseEvent *event)
{
    // The input method's candidates and the pre-edit follow the place last pressed.
    _lastPress = event->position();
    if (!_preedit.isEmpty())
        Q_EMIT preeditChanged();
    const bool first = isFirstButton(event);
    bool consumed = false;
    if (_input && !isTouch(event->pointingDevice())) {
        const PointerEventData data = pointerData(event, event->button());
        consumed = first ? _input->pointerDown(data) : _input->pointerMove(data);
    }
    // A chorded press must stay ours, or the grab would move elsewhere mid-gesture.
    event->setAccepted(consumed || !first);
    if (first)
        _pressActive = consumed;
    _lastMousePosition = event->scenePosition();
    if (hasActiveFocus())
        updateInputMethod(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

void VideoContainer::mouseMoveEvent(QMouseEvent *event)
{
    _lastMousePosition = event->scenePosition();
    if (_input && !isTouch(event->pointingDevice()))
        _input->pointerMove(pointerData(event, Qt::NoButton));
    event->accept();
}

void VideoContainer::mouseReleaseEvent(QMouseEvent *event)
{
    _lastMousePosition = event->scenePosition();
    if (_input && !isTouch(event->pointingDevice())) {
        const PointerEventData data = pointerData(event, event->button());
        if (event->buttons() == Qt::NoButton)
            _input->pointerUp(data);
        else
            _input->pointerMove(data);
    }
    if (event->buttons() == Qt::NoButton)
        _pressActive = false;
    event->accept();
}

// Losing the grab mid-gesture (a popup, the window losing the pointer) is a pointer cancel.
// Qt also ungrabs after every release; that gesture has already ended with its Up.
void VideoContainer::mouseUngrabEvent()
{
    if (!_pressActive)
        return;
    _pressActive = false;
    if (_input)
        _input->pointerCancel(PointerEventData::mouse(_lastMousePosition, Qt::LeftButton, Qt::NoButton));
}

void VideoContainer::hoverEnterEvent(QHoverEvent *event)
{
    if (_input)
        _input->mouseEnter();
    sendHover(event->scenePosition());
    event->accept();
}

// Qt Quick repeats the last hover event whenever the scene repaints, and every new video frame
// repaints it. Only real movement is a pointer move: a repeat at the same place would send the
// phone a HoverMove per frame, and each of those makes the phone draw another frame.
void VideoContainer::hoverMoveEvent(QHoverEvent *event)
{
    if (event->scenePosition() != _lastMousePosition)
        sendHover(event->scenePosition());
    event->accept();
}

void VideoContainer::sendHover(QPointF scenePosition)
{
    _lastMousePosition = scenePosition;
    if (_input)
        _input->pointerMove(PointerEventData::mouse(scenePosition, Qt::NoButton, Qt::NoButton));
}

void VideoContainer::hoverLeaveEvent(QHoverEvent *event)
{
    if (_input) {
        _input->pointerLeave(PointerEventData::mouse(event->scenePosition(), Qt::NoButton, Qt::NoButton));
        _input->mouseLeave();
    }
    event->accept();
}

void VideoContainer::wheelEvent(QWheelEvent *event)
{
    const QPointF delta = VideoContainerInput::wheelDeltaFromAngleDelta(event->angleDelta());
    event->setAccepted(_input && _input->wheel(event->scenePosition(), delta));
}

void VideoContainer::touchEvent(QTouchEvent *event)
{
    if (!_input) {
        event->ignore();
        return;
    }
    bool consumed = false;
    for (const QEventPoint &p : event->points()) {
        const bool pressure = event->pointingDevice()
            && event->pointingDevice()->capabilities().testFlag(QInputDevice::Capability::Pressure);
        const auto data = [&](Qt::MouseButtons held) {
            return PointerEventData::point(Type::Touch, p.id(), p.scenePosition(),
                                           pressure ? p.pressure() : -1, Qt::LeftButton, held);
        };
        if (event->type() == QEvent::TouchCancel) {
            consumed |= _input->pointerCancel(data(Qt::NoButton));
            continue;
        }
        switch (p.state()) {
        case QEventPoint::Pressed: consumed |= _input->pointerDown(data(Qt::LeftButton)); break;
        case QEventPoint::Updated: consumed |= _input->pointerMove(data(Qt::LeftButton)); break;
        case QEventPoint::Released: consumed |= _input->pointerUp(data(Qt::NoButton)); break;
        default: break;
        }
    }
    event->setAccepted(consumed);
}

void VideoContainer::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    if (_input)
        _input->focusIn();
}

void VideoContainer::focusOutEvent(QFocusEvent *event)
{
    QQuickItem::focusOutEvent(event);
    if (_input)
        _input->focusOut();
}

QRectF VideoContainer::preeditRect() const
{
    constexpr double LineHeight = 24;
    const QPointF at = _lastPress.value_or(QPointF(width() / 2, height() - 2 * LineHeight));
    return {std::clamp(at.x(), 0.0, std::max(0.0, width() - 1)),
            std::clamp(at.y(), 0.0, std::max(0.0, height() - LineHeight)), 1, LineHeight};
}

QVariant VideoContainer::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return _input != nullptr;
    case Qt::ImHints:
        return int(Qt::ImhNone);
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle:
        return preeditRect();
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImAbsolutePosition:
        return 0;
    default:
        return QQuickItem::inputMethodQuery(query);
    }
}

// Committed text goes to the phone; the pre-edit stays here, for the view to show.
void VideoContainer::inputMethodEvent(QInputMethodEvent *event)
{
    if (_input && !event->commitString().isEmpty())
        _input->commitText(event->commitString());
    setPreedit(event->preeditString());
    event->accept();
}

void VideoContainer::setPreedit(const QString &text)
{
    if (text == _preedit)
        return;
    _preedit = text;
    Q_EMIT preeditChanged();
}

// A composition cannot outlive live input: what it would commit has nowhere to go.
void VideoContainer::inputLiveUpdated()
{
    if (inputLive() || _preedit.isEmpty())
        return;
    if (hasActiveFocus())
        QGuiApplication::inputMethod()->reset();
    setPreedit({});
}

bool VideoContainer::belongsToMyWindow(QObject *object) const
{
    QQuickWindow *mine = window();
    if (!mine)
        return false;
    if (object == mine)
        return true;
    auto *item = qobject_cast<QQuickItem *>(object);
    return item && item->window() == mine;
}

bool VideoContainer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Live input claims every key, so no shortcut of the window acts on it.
        if (belongsToMyWindow(watched) && inputLive() && _boundInput && _boundInput->keyboard()) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return belongsToMyWindow(watched) && handleKey(static_cast<QKeyEvent *>(event));
    default:
        return false;
    }
}

bool VideoContainer::handleKey(QKeyEvent *event)
{
    if (!_input)
        return false;
    const bool down = event->type() == QEvent::KeyPress;
    // X11 reports auto-repeat as release + press pairs; the phone gets only the presses.
    if (!down && event->isAutoRepeat())
        return inputLive();
    KeyEventData data;
    data.down = down;
    data.code = ScanCodeTable::codeForNativeScanCode(event->nativeScanCode());
    data.ctrlKey = event->modifiers().testFlag(Qt::ControlModifier);
    data.metaKey = event->modifiers().testFlag(Qt::MetaModifier);
    const bool consumed = _input->key(data);
    if (consumed)
        event->accept();
    return consumed;
}

void registerQmlTypes()
{
    qmlRegisterType<VideoContainer>("Vexmira", 1, 0, "VideoContainer");
}

} // namespace vexmira::control
