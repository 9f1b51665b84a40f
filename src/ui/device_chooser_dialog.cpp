#include "ui/device_chooser_dialog.h"

#include <QDialog>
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

} // namespace

QCoro::Task<std::optional<adb::usb::UsbPhone>> chooseUsbPhone(std::vector<adb::usb::UsbPhone> candidates,
                                                              QWidget *parent)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(QStringLiteral("选择要配对的设备"));
    dialog->setWindowModality(Qt::ApplicationModal);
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
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("连接"));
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
