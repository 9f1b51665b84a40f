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
    dialog->setNameFilters(texts::serverFileFilters());
    // The toolkit's own dialog (where the desktop offers none) takes its words from the
    // interface's ToolkitTranslator.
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
