#include "ui/device_chooser_dialog.h"

#include <QDialog>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QCoro/QCoroSignal>

namespace vexmira::ui {
namespace {

QString rowText(const adb::usb::UsbPhone &phone)
{
    return phone.name().isEmpty() ? phone.serial()
                                  : QStringLiteral("%1  (%2)").arg(phone.name(), phone.serial());
}

// The interface's window, which the dialog belongs to when no parent widget is given, so the
// window manager keeps the dialog above it, also while the window is pinned on top.
QWindow *interfaceWindow()
{
    if (auto *focused = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow()))
        return focused;
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (qobject_cast<QQuickWindow *>(window) && window->isVisible())
            return window;
    return nullptr;
}

} // namespace

QCoro::Task<std::optional<adb::usb::UsbPhone>> chooseUsbPhone(std::vector<adb::usb::UsbPhone> candidates,
                                                              QWidget *parent)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(QStringLiteral("选择要配对的设备"));
    dialog->setWindowModality(Qt::ApplicationModal);
    QWindow *owner = parent ? nullptr : interfaceWindow();
    if (owner && owner->flags().testFlag(Qt::WindowStaysOnTopHint))
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto *layout = new QVBoxLayout(dialog);
    auto *hint = new QLabel(candidates.empty()
                                ? QStringLiteral("未找到支持 ADB 的 USB 设备。请连接手机并开启 USB 调试。")
                                : QStringLiteral("请选择一台已开启 USB 调试的设备："),
                            dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *list = new QListWidget(dialog);
    for (const auto &phone : candidates)
        list->addItem(rowText(phone));
    list->setVisible(!candidates.empty());
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    // Choosing permits the phone and lists it; connecting is a click on its row.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("配对"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(list, &QListWidget::currentRowChanged, buttons,
                     [buttons](int row) { buttons->button(QDialogButtonBox::Ok)->setEnabled(row >= 0); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    if (!candidates.empty())
        list->setCurrentRow(0);

    if (owner) {
        dialog->winId(); // the native window, to hang it on the interface's
        if (QWindow *handle = dialog->windowHandle())
            handle->setTransientParent(owner);
    }
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    const int row = list->currentRow();
    dialog->deleteLater();
    if (result != QDialog::Accepted || row < 0 || row >= int(candidates.size()))
        co_return std::nullopt;
    co_return candidates[size_t(row)];
}

} // namespace vexmira::ui
