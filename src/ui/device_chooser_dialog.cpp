#include "ui/device_chooser_dialog.h"

#include "ui/models/user_texts.h"
#include "ui/window_placement.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QVariantMap>
#include <QCoro/QCoroSignal>

namespace vexmira::ui {
namespace {

const QString kTitle = texts::deviceChooserTitle();

// The interface's window, which the dialog belongs to when no owner is given, so the window
// manager keeps the dialog above it, also while the window is pinned on top.
QWindow *interfaceWindow()
{
    if (auto *focused = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow());
        focused && focused->isVisible() && focused->title() != kTitle)
        return focused;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (qobject_cast<QQuickWindow *>(window) && window->isVisible() && window->title() != kTitle)
            return window;
    return nullptr;
}

// The dialog's answer, from its QML signal or from the window being closed.
class Answer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_SLOT void give(int row)
    {
        if (_given)
            return;
        _given = true;
        Q_EMIT given(row);
    }
    Q_SIGNAL void given(int row);

private:
    bool _given = false;
};

} // namespace

QCoro::Task<std::optional<adb::usb::UsbPhone>> chooseUsbPhone(std::vector<adb::usb::UsbPhone> candidates,
                                                              QWindow *owner)
{
    if (!owner)
        owner = interfaceWindow();
    QVariantList phones;
    for (const auto &phone : candidates)
        phones << QVariantMap{{QStringLiteral("name"), phone.name()}, {QStringLiteral("serial"), phone.serial()}};

    auto view = std::make_unique<QQuickView>();
    view->setTitle(kTitle);
    view->setModality(Qt::ApplicationModal);
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setTransientParent(owner);
    if (owner && owner->flags().testFlag(Qt::WindowStaysOnTopHint))
        view->setFlag(Qt::WindowStaysOnTopHint, true);
    view->setInitialProperties({{QStringLiteral("phones"), phones}});
    view->setSource(QUrl(QStringLiteral("qrc:/vexmira/ui/DeviceChooser.qml")));
    QQuickItem *root = view->rootObject();
    if (!root)
        co_return std::nullopt;
    Answer answer;
    QObject::connect(root, SIGNAL(finished(int)), &answer, SLOT(give(int)));
    QObject::connect(view.get(), &QWindow::visibleChanged, &answer, [&answer](bool visible) {
        if (!visible)
            answer.give(-1);
    });
    view->resize(root->implicitWidth(), root->implicitHeight());
    // Over the main window: where no window manager places it, it would open at the
    // screen's corner, away from the window that asked.
    if (owner)
        view->setPosition(WindowPlacement::centredOver(owner->geometry(), view->size(),
                                                       owner->screen() ? owner->screen()->availableGeometry() : QRect()));
    view->show();
    view->requestActivate();
    root->forceActiveFocus();
    const int row = co_await qCoro(&answer, &Answer::given);
    view->hide();
    view.release()->deleteLater(); // its QML may still be on the stack that answered
    if (row < 0 || row >= int(candidates.size()))
        co_return std::nullopt;
    co_return candidates[size_t(row)];
}

} // namespace vexmira::ui

#include "device_chooser_dialog.moc"
