#pragma once
// Collects the console lines of one logging category while it lives. Every message still goes
// on to the handler installed before, so a failing test's output keeps its whole log. One
// capture at a time; main thread only.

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
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return _lines; }
    // Whether a line is exactly `line`.
    bool has(const QString &line) const { return _lines.contains(line); }
    // Whether a line contains `text`.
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
        if (!c)
            return;
        if (context.category && c->_category == context.category)
            c->_lines << message;
        if (c->_previous)
            c->_previous(type, context, message);
    }

    QByteArray _category;
    QtMessageHandler _previous = nullptr;
    QStringList _lines;
};

} // namespace vexmira::test
