#pragma once

#include "core/async/scope.h"

#include <QPointer>
#include <QQuickItem>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QTouchEvent;

namespace vexmira::mirror {
class MirrorSession;
}

namespace vexmira::control {

class ClipboardSync;
class SessionInput;
class VideoContainerInput;

// The element the phone's screen is shown and operated in. On mount (componentComplete) it
// hands itself to the mirroring session as the renderer container and starts the session on
// the device manager's connected device; it then turns pointer, wheel, key and focus events
// into the session's input (VideoContainerInput holds the rules). Unmounting stops its
// listeners and poll but leaves the session running. Main thread only.
//
// Keys are taken at the application level for this item's window, like a window-level key
// listener: while input is live every key, shortcuts included, goes to the phone.
//
// It takes the desktop's input methods while input is live: their committed text goes to the
// phone (VideoContainerInput::commitText), and the text being composed (the pre-edit) is
// offered as `preeditText` for the view to show at `preeditRect`, where the input method also
// places its candidate list. The phone's text fields cannot show a composition, so without it
// the user would type blind. Keys the input method does not take still go as key events.
class VideoContainer : public QQuickItem {
    Q_OBJECT
    // The MirrorSession and the DeviceManager; when not set before completion, the QML
    // singletons "MirrorSession" and "DeviceManager" are used.
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QObject *deviceManager READ deviceManager WRITE setDeviceManager NOTIFY deviceManagerChanged)
    // The session's input feature (a SessionInput over `session`); when not set before
    // completion, the QML singleton "SessionInput".
    Q_PROPERTY(QObject *sessionInput READ sessionInputObject WRITE setSessionInput NOTIFY sessionInputChanged)
    Q_PROPERTY(bool inputLive READ inputLive NOTIFY inputLiveChanged)
    // The session's control channel while there is one (for the toolbar).
    Q_PROPERTY(QObject *controller READ controller NOTIFY controllerChanged)
    // The ClipboardSync; when not set before completion, the QML singleton "ClipboardSync".
    Q_PROPERTY(QObject *clipboardSync READ clipboardSync WRITE setClipboardSync NOTIFY clipboardSyncChanged)
    // The input method's text being composed, and where to show it (item coordinates): at the
    // last place pressed on the video, which is where the phone's text field usually is, else
    // at the bottom of the video.
    Q_PROPERTY(QString preeditText READ preeditText NOTIFY preeditChanged)
    Q_PROPERTY(QRectF preeditRect READ preeditRect NOTIFY preeditChanged)
public:
    explicit VideoContainer(QQuickItem *parent = nullptr);
    ~VideoContainer() override;

    QObject *session() const;
    void setSession(QObject *session);
    QObject *deviceManager() const { return _deviceManager; }
    void setDeviceManager(QObject *manager);
    QObject *sessionInputObject() const;
    void setSessionInput(QObject *input);
    bool inputLive() const;
    QObject *controller() const;
    QObject *clipboardSync() const;
    void setClipboardSync(QObject *sync);
    QString preeditText() const { return _preedit; }
    QRectF preeditRect() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // The rules, for tests.
    VideoContainerInput *input() const { return _input.get(); }

    // Starts the session again in this container on the manager's connected device (a
    // session still holding a server, whose picture stopped, is stopped first), unless one is
    // launching. Also runs whenever the manager connects a device while the container is
    // mounted (the phone came back), so mirroring resumes by itself.
    Q_INVOKABLE void restartSession();

Q_SIGNALS:
    void sessionChanged();
    void deviceManagerChanged();
    void sessionInputChanged();
    void inputLiveChanged();
    void controllerChanged();
    void clipboardSyncChanged();
    void preeditChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;
    void hoverLeaveEvent(QHoverEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void touchEvent(QTouchEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void bindSession();
    void mount();
    static QCoro::Task<void> restart(async::Scoped<VideoContainer> self,
                                     QPointer<mirror::MirrorSession> session, QPointer<QObject> device);
    static QCoro::Task<void> startSession(async::Scoped<VideoContainer> self,
                                          QPointer<mirror::MirrorSession> session,
                                          QPointer<QObject> device);
    QObject *singleton(const char *name) const;
    bool handleKey(QKeyEvent *event);
    void logLiveVideo();
    void sendHover(QPointF scenePosition);
    bool belongsToMyWindow(QObject *object) const;
    void setPreedit(const QString &text);
    void inputLiveUpdated();

    QPointer<mirror::MirrorSession> _session;
    QPointer<QObject> _deviceManager;
    QPointer<SessionInput> _sessionInput;
    QPointer<SessionInput> _boundInput; // _sessionInput while it reads _session's picture
    QPointer<ClipboardSync> _clipboardSync;
    QString _preedit;
    std::optional<QPointF> _lastPress; // item coordinates
    std::unique_ptr<VideoContainerInput> _input;
    QPointF _lastMousePosition;
    bool _pressActive = false; // a consumed press whose release has not come yet
    bool _keyFilterInstalled = false;
    async::Scope _scope; // the session starts and restarts
};

} // namespace vexmira::control
