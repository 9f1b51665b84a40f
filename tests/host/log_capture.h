#pragma once
// Collects the console lines of one logging category while it lives.

#include <QLoggingCategory>
#include <QStringList>

namespace vexmira::test {

class LogCapture {
public:
    explicit LogCapture(const char *category) : _category(category)
    {
        current() = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    const QStringList &lines() const { return _lines; }
    bool contains(const QString &text) const
    {
        for (const QString &l : _lines)
            if (l.contains(text))
                return true;
        return false;
    }
    void clear() { _lines.clear(); }

private:
    static LogCapture *&current()
    {
        static LogCapture *c = nullptr;
        return c;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *c = current();
        if (c && context.category && c->_category == context.category)
            c->_lines << message;
        else if (c && c->_previous)
            c->_previous(type, context, message);
    }

    QByteArray _category;
    QtMessageHandler _previous = nullptr;
    QStringList _lines;
};

} // namespace vexmira::test
