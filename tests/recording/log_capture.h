#pragma once
// Collects the console lines of one category while it lives.

#include <QLoggingCategory>
#include <QStringList>

namespace vexmira::test {

class LogCapture {
public:
    explicit LogCapture(const char *category = "vexmira.recording");
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const { return _lines; }
    bool has(const QString &line) const { return _lines.contains(line); }
    void clear() { _lines.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QByteArray _category;
    QStringList _lines;
    QtMessageHandler _previous;
    static LogCapture *s_current;
};

} // namespace vexmira::test
