#pragma once
// A private X server (and optionally a tray host) for one whole-program test, so tests that
// run side by side never share a tray or a keyboard grab.

#include "support/private_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <sys/prctl.h>
#include <csignal>

#include <cstring>
#include <memory>

namespace vexmira::test {

class PrivateDisplay {
public:
    explicit PrivateDisplay(bool withTray)
    {
        for (int n = 160 + int(QCoreApplication::applicationPid() % 60); n < 400; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            _name = QStringLiteral(":%1").arg(n);
            // The server goes with the test, even when the test is killed.
            _xvfb.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
            _xvfb.setStandardOutputFile(QProcess::nullDevice());
            _xvfb.setProgram("Xvfb");
            // -noreset: a server that resets when its last client leaves refuses connections
            // for a moment, and the probe below is such a client.
            _xvfb.setArguments({_name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
            _xvfb.start();
            if (_xvfb.waitForStarted(10000) && waitFor([&] { return canConnect(); }, 30000))
                break;
            _xvfb.kill();
            _xvfb.waitForFinished();
            _name.clear();
        }
        if (_name.isEmpty() || !withTray)
            return;
        _trayer.setProcessEnvironment(environment());
        _trayer.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _trayer.start("trayer", {"--align", "right", "--widthtype", "pixel", "--width", "200",
                                 "--height", "30"});
        _trayer.setStandardOutputFile(QProcess::nullDevice());
        _trayReady = _trayer.waitForStarted(10000) && waitFor([&] { return hasTray(); }, 30000);
    }
    ~PrivateDisplay()
    {
        for (QProcess *p : {&_trayer, &_xvfb}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished();
            }
        }
    }

    bool ok() const { return !_name.isEmpty(); }
    bool trayReady() const { return _trayReady; }
    const QString &name() const { return _name; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = homeEnvironment(_home.path());
        env.insert("DISPLAY", _name);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("DBUS_SESSION_BUS_ADDRESS"); // the X11 tray, not a desktop's D-Bus one
        return env;
    }
    QString homePath() const { return _home.path(); }

    // Runs a command (xdotool, xprop) against this display and returns its output.
    QString run(const QString &program, const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(30000);
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

    template<typename Pred>
    static bool waitFor(Pred pred, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(50);
            QCoreApplication::processEvents();
        }
        return true;
    }

private:
    bool canConnect() const
    {
        xcb_connection_t *c = xcb_connect(_name.toLatin1().constData(), nullptr);
        const bool ok = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        return ok;
    }
    bool hasTray() const
    {
        xcb_connection_t *c = xcb_connect(_name.toLatin1().constData(), nullptr);
        bool owned = false;
        if (!xcb_connection_has_error(c)) {
            const char *name = "_NET_SYSTEM_TRAY_S0";
            auto *a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
            if (a) {
                auto *o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr);
                owned = o && o->owner != XCB_NONE;
                free(o);
                free(a);
            }
        }
        xcb_disconnect(c);
        return owned;
    }

    QTemporaryDir _home;
    QString _name;
    QProcess _xvfb;
    QProcess _trayer;
    bool _trayReady = false;
};

} // namespace vexmira::test
