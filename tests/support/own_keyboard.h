#pragma once
// A keyboard of the test's own for tests that press keys with xdotool inside their own
// process: the keyboard of a shared X server is also pressed by tests running alongside.

#include "support/private_display.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace vexmira::test {

// A private X server that is $DISPLAY while this lives (what connects to $DISPLAY when
// created, such as the hotkey service, connects to it).
class OwnKeyboard {
public:
    OwnKeyboard() : _saved(qgetenv("DISPLAY"))
    {
        if (_display.ok())
            qputenv("DISPLAY", _display.name().toLatin1());
    }
    ~OwnKeyboard() { qputenv("DISPLAY", _saved); }
    OwnKeyboard(const OwnKeyboard &) = delete;
    OwnKeyboard &operator=(const OwnKeyboard &) = delete;
    bool ok() const { return _display.ok(); }

private:
    QByteArray _saved;
    PrivateDisplay _display{false};
};

// Presses `keys` ("ctrl+shift+F9") on $DISPLAY with xdotool, the modifiers held by the
// desktop cleared first.
inline void xdotoolKey(const QString &keys)
{
    QProcess p;
    p.start("xdotool", {"key", "--clearmodifiers", keys});
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

} // namespace vexmira::test
