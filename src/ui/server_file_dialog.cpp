#include "ui/server_file_dialog.h"

#include "ui/models/user_texts.h"
#include "ui/window_placement.h"

#include <QDir>
#include <QFileDialog>
#include <QScreen>
#include <QWindow>

namespace vexmira::ui {

void openServerFileDialog(QWindow *owner, std::function<void(const QString &path)> chosen)
{
    auto *dialog = new QFileDialog(nullptr, texts::pickServerFileTitle(), QDir::homePath());
    dialog->setObjectName(QStringLiteral("serverFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters({QStringLiteral("投屏服务器文件 (scrcpy-server*)"), QStringLiteral("所有文件 (*)")});
    // The toolkit's own dialog (where the desktop offers none) speaks English unless told.
    dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
    dialog->setLabelText(QFileDialog::FileName, QStringLiteral("文件名："));
    dialog->setLabelText(QFileDialog::FileType, QStringLiteral("文件类型："));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("打开"));
    dialog->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    dialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString &path) { chosen(path); });
    if (owner) {
        dialog->winId(); // the native window, so that it can belong to the owner
        if (QWindow *handle = dialog->windowHandle())
            handle->setTransientParent(owner);
        if (owner->flags().testFlag(Qt::WindowStaysOnTopHint))
            dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Where no window manager places it, the dialog would open at the screen's corner.
        const QSize size = dialog->sizeHint().expandedTo(QSize(560, 400));
        const QRect r(WindowPlacement::centredOver(owner->geometry(), size,
                                                   owner->screen() ? owner->screen()->availableGeometry() : QRect()),
                      size);
        dialog->setGeometry(r);
    }
    dialog->open();
}

} // namespace vexmira::ui
