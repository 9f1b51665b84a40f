#include "ui/toolkit_translator.h"

#include "ui/models/user_texts.h"

namespace vexmira::ui {

QString ToolkitTranslator::translate(const char *, const char *sourceText, const char *, int) const
{
    return sourceText ? texts::toolkitText(QString::fromUtf8(sourceText)) : QString();
}

} // namespace vexmira::ui
