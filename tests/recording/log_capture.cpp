#include "log_capture.h"

namespace vexmira::test {

LogCapture *LogCapture::s_current = nullptr;

LogCapture::LogCapture(const char *category) : _category(category)
{
    s_current = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    s_current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (s_current && context.category && s_current->_category == context.category)
        s_current->_lines.append(message);
    if (s_current && s_current->_previous)
        s_current->_previous(type, context, message);
}

} // namespace vexmira::test
