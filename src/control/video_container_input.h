#pragma once

#include "control/control_types.h"
#include "control/paste_text.h"
#include "control/pointer_event_data.h"
#include "core/async/scope.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <functional>

namespace vexmira::control {

class ClipboardSync;
class ControlChannel;
class InputSession;

// A key event in the terms of the key handler: the W3C `code` of the physical key and the
// Control / Meta modifier state of the event.
struct KeyEventData {
    bool down = true;
    QString code;
    bool ctrlKey = false;
    bool metaKey = false;
};

// The input rules of the video container, without any Qt Quick: when input is live, which
// points are on the video, and what each pointer, wheel, key and focus event sends. The
// VideoContainer item feeds it Qt's events; main thread only.
//
// Input is live when the session has a server client and a canvas, and the focus, started and
// running flags are all set. Each handler returns true when it consumed the event (the caller
// then accepts it and stops propagation); false leaves the event entirely alone. Messages go
// out without waiting; failed writes are not reported.
class VideoContainerInput : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 100;

    // `session` must outlive this object.
    explicit VideoContainerInput(InputSession &session, QObject *parent = nullptr);

    bool isInputLive() const;
    // Inside the canvas's on-screen rectangle, edges included.
    bool isOnVideo(QPointF clientPosition) const;

    bool focusFlag() const { return _focused; }
    bool startedFlag() const { return _started; }
    bool runningFlag() const { return _running; }

    // Lifecycle: the session's start call returned (whether or not it came up). Sets the
    // started flag and polls every 100 ms until the session runs, then sets the running flag.
    void sessionStartReturned();

    // Pointer events. pointerDown also asks for focus (focusRequested) when it consumes.
    bool pointerDown(const PointerEventData &event);
    bool pointerMove(const PointerEventData &event);
    bool pointerUp(const PointerEventData &event);
    bool pointerCancel(const PointerEventData &event); // sends Up, never Cancel
    bool pointerLeave(const PointerEventData &event);  // sends HoverExit, then Up
    bool contextMenu(QPointF clientPosition);          // consumed so no menu opens
    // `delta` in the W3C wheel event's pixels (deltaX, deltaY); sends two identical scroll
    // messages, one per handler the original interface attached.
    bool wheel(QPointF clientPosition, QPointF delta);

    // Mouse enter focuses and sets the focus flag even while input is not live.
    void mouseEnter();
    void mouseLeave();
    void focusIn();
    void focusOut();

    // The key handler for key-down and key-up: every key is consumed while input is live;
    // a key-up whose key-down never came here is not sent (an input method took that key-down
    // to compose with and lets only the key-up through);
    // Control/Meta + V (key-down) pastes instead of sending V. While the phone's clipboard is
    // synchronised, Control/Meta + C and + X (key-down) ask the phone to copy or cut and to
    // answer with its clipboard instead of sending C or X.
    bool key(const KeyEventData &event);

    // The phone's clipboard on the desktop (borrowed; may be null, then nothing is synchronised
    // and Control+C / Control+X are ordinary keys). Also told of every text we put on the phone.
    void setClipboardSync(ClipboardSync *sync);

    // Text an input method committed. While input is live it goes to the phone: text of ASCII
    // characters only as text injection (in pieces of at most MaxInjectTextBytes), anything else
    // through the phone's clipboard with paste (the injection cannot carry it). Text neither can
    // carry (not ASCII below Android 7, longer than MaxPasteTextBytes) is not sent and the
    // session is advised. Returns whether it was sent.
    bool commitText(const QString &text);
    static constexpr int MaxInjectTextBytes = 300;
    // Whether commitText injects `text` (true) or pastes it (false).
    static bool isInjectable(const QString &text);

    // Where paste reads the desktop clipboard's text. It fails by throwing; the default reads
    // nothing.
    void setClipboardReader(std::function<QString()> reader) { _clipboardReader = std::move(reader); }
    // Desktop clipboard to phone: SetClipboard with sequence 0 and paste set, then a console
    // line; below Android 7 ASCII text goes by text injection instead. Text that cannot go is
    // refused and the session advised (PasteRefused, PasteTooLong). Does nothing unless input
    // is live and the session has a controller.
    void paste();

    // A Qt wheel angle delta (eighths of a degree, 120 per notch, positive away from the user
    // or to the left) as the W3C wheel event's pixel deltas (100 per notch, positive down or
    // to the right).
    static QPointF wheelDeltaFromAngleDelta(QPoint angleDelta);

Q_SIGNALS:
    // The video container should take keyboard focus.
    void focusRequested();
    void inputLiveChanged();

private:
    bool consumes(QPointF clientPosition) const;
    void sendTouch(const PointerEventData &event, MotionAction action);
    void injectInPieces(ControlChannel *controller, const QString &text);
    // Advises the session when `plan` refuses the text; returns whether it did.
    bool refusePaste(const PastePlan &plan);
    void setFocusFlag(bool focused);
    void poll();

    InputSession &_session;
    bool _focused = false;
    bool _started = false;
    bool _running = false;
    QTimer _poll;
    std::function<QString()> _clipboardReader;
    QPointer<ClipboardSync> _clipboardSync;
    QSet<QString> _pressedCodes; // key-downs seen, live or not, whose key-up has not come
    async::Scope _scope; // the messages sent without waiting
};

} // namespace vexmira::control
