#pragma once
// The file dialog behind the device view's "选择文件…": the user names the server file by hand.

#include <QString>

#include <functional>

class QWindow;

namespace vexmira::ui {

// Opens a dialog for one existing file, in Chinese, over `owner` (centred on it when the
// dialog is the toolkit's own), and returns at once. `chosen` gets the file's path when the
// user picks one; nothing happens when the dialog is cancelled. Main thread; a QApplication
// exists.
void openServerFileDialog(QWindow *owner, std::function<void(const QString &path)> chosen);

} // namespace vexmira::ui
