#pragma once
// The toolkit's own words (a file dialog's columns and buttons, standard dialog buttons) in
// Chinese, so that no English shows where the program uses the toolkit's dialogs.

#include <QTranslator>

namespace vexmira::ui {

// A translator for the texts the toolkit itself shows, whatever their context, from the
// user texts table (texts::toolkitText). Installed once by the interface; texts it does not
// know stay as they are. Main thread.
class ToolkitTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

} // namespace vexmira::ui
