#pragma once
// Starting the program on a private display and finding its windows with xdotool.

#include "support/x11_test_client.h"
#include "support/private_display.h"
#include "support/simulator_process.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

namespace vexmira::test {


struct XWindow {
    QString id;
    QRect geometry;
};

inline QString programPath()
{
    return qEnvironmentVariable("VEXMIRA_BIN_DIR") + QStringLiteral("/vexmira");
}

// A simulated phone on a free local TCP port, for the whole program to connect to, that
// trusts the keys it is shown (kept in a folder of its own). Extra arguments go to
// vexmira-phonesim (--events FILE, --size WxH, fault switches...).
class Simulator {
public:
    explicit Simulator(const QStringList &args = {})
        : _process(QStringList{"--trusted-keys", _dir.filePath("keys")} + args)
    {
    }
    // "127.0.0.1:PORT", or empty when the simulator did not start.
    const QString &address() const { return _process.address(); }
    // Why the simulator did not start: its state and output.
    std::string startError() const { return _process.startError(); }
    // Sends one console command ("key HOME", "rotate", "clipboard TEXT").
    void command(const QString &line) { _process.command(line); }
    QString path(const QString &name) const { return _dir.filePath(name); }

private:
    QTemporaryDir _dir; // before the process, which keeps its keys here
    SimulatorProcess _process;
};

class Program {
public:
    // `extraEnvironment` adds to (or replaces in) the display's environment. The program runs
    // with --verbose, since some tests read its debug lines, followed by `arguments`.
    // `childSetup` runs in the program's process before it starts (async-signal-safe calls
    // only: resource limits, signal dispositions).
    explicit Program(const PrivateDisplay &display, const QProcessEnvironment &extraEnvironment = {},
                     const QStringList &arguments = {}, const std::function<void()> &childSetup = {})
    {
        QProcessEnvironment env = display.environment();
        for (const QString &key : extraEnvironment.keys())
            env.insert(key, extraEnvironment.value(key));
        _process.setProcessEnvironment(env);
        if (childSetup)
            _process.setChildProcessModifier(childSetup);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.start(programPath(), QStringList{"--verbose"} + arguments);
    }
    ~Program()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(10000);
        }
    }
    bool running() { return _process.state() == QProcess::Running; }
    // Waits for the process to end; its exit status, or nothing when it did not end.
    std::optional<int> exitStatus(int ms = 30000)
    {
        if (!_process.waitForFinished(ms) || _process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return _process.exitCode();
    }
    QString console()
    {
        _stderr += QString::fromUtf8(_process.readAllStandardError());
        return _stderr;
    }
    qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
    QString _stderr;
};

// Visible windows whose title (or, with by == "--class", whose window class) matches.
inline QList<XWindow> visibleWindows(const PrivateDisplay &d, const QString &name = QStringLiteral("^Vexmira$"),
                                     const QString &by = QStringLiteral("--name"))
{
    QList<XWindow> list;
    const QStringList ids = d.run("xdotool", {"search", "--onlyvisible", by, name}).split('\n', Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QHash<QString, int> v;
        for (const QString &line : d.run("xdotool", {"getwindowgeometry", "--shell", id}).split('\n')) {
            const QStringList kv = line.split('=');
            if (kv.size() == 2)
                v.insert(kv[0], kv[1].toInt());
        }
        list << XWindow{id, QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"])};
    }
    return list;
}

inline QList<XWindow> mainWindows(const PrivateDisplay &d)
{
    QList<XWindow> result;
    for (const XWindow &w : visibleWindows(d))
        if (w.geometry.size() == QSize(375, 667))
            result << w;
    return result;
}

// The window when a listing has exactly one. Wait on this rather than on the count: a listing
// taken a moment later can differ.
inline std::optional<XWindow> only(const QList<XWindow> &windows)
{
    if (windows.size() != 1)
        return std::nullopt;
    return windows.first();
}

inline std::optional<XWindow> oneMainWindow(const PrivateDisplay &d) { return only(mainWindows(d)); }

inline QList<XWindow> trayIcons(const PrivateDisplay &d)
{
    // Icons sit inside the tray host's panel at the bottom of the screen. An icon window has
    // only the UTF-8 title, which xdotool's title search does not read: find it by class.
    QList<XWindow> result;
    for (const XWindow &w : visibleWindows(d, QStringLiteral("^Vexmira$"), QStringLiteral("--class")))
        if (w.geometry.height() <= 40 && w.geometry.top() >= 1024 - 40)
            result << w;
    return result;
}

inline std::optional<XWindow> trayMenu(const PrivateDisplay &d)
{
    for (const XWindow &w : visibleWindows(d, QStringLiteral(".*")))
        if (w.geometry.height() >= 30 && w.geometry.height() < 200 && w.geometry.width() >= 60
            && w.geometry.width() < 400 && w.geometry.bottom() < 1024 - 10 && w.geometry.top() > 700)
            return w;
    return std::nullopt;
}

inline void click(const PrivateDisplay &d, QPoint at, int button)
{
    d.run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                      QString::number(button)});
}

class HostProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(display.trayReady()) << "trayer did not start";
    }
    // The environment for a program that writes its state file (VEXMIRA_STATE_FILE) here.
    QProcessEnvironment stateEnvironment() const
    {
        QProcessEnvironment env;
        env.insert("VEXMIRA_STATE_FILE", stateFile());
        return env;
    }
    QString stateFile() const { return work.filePath("state.json"); }

    PrivateDisplay display{true};
    QTemporaryDir work;
};


// Writes the program's local storage before it starts: each value is stored as the JSON text
// of `entries[key]`, as the interface stores it.
inline void storeLocal(const PrivateDisplay &d, const QJsonObject &entries)
{
    const QString dir = d.homePath() + "/config/Vexmira";
    QDir().mkpath(dir);
    QJsonObject stored;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonValue v = it.value();
        stored.insert(it.key(), v.isObject() ? QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))
                                : v.isArray() ? QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact))
                                              : v.toString());
    }
    QSaveFile file(dir + "/local-storage.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(stored).toJson());
    ASSERT_TRUE(file.commit());
    QFile::setPermissions(dir + "/local-storage.json", QFile::ReadOwner | QFile::WriteOwner);
}

inline void storeHotkeys(const PrivateDisplay &d, const QJsonObject &hotkeys)
{
    storeLocal(d, {{"vexmira:hotkeys", hotkeys}});
}

// One model of the program's state file (VEXMIRA_STATE_FILE), {} while there is none.
inline QJsonObject stateModel(const QString &stateFile, const char *model)
{
    QFile file(stateFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(model).toObject();
}

// Waits until `model`'s `property` in the state file equals `value`.
inline bool waitForState(const QString &stateFile, const char *model, const char *property,
                         const QJsonValue &value, int ms = 60000)
{
    return PrivateDisplay::waitFor([&] { return stateModel(stateFile, model).value(QLatin1String(property)) == value; },
                                   ms);
}

// The environment for a program that mirrors the simulator: builds without the official
// server file push a stand-in that the simulator accepts.
inline QProcessEnvironment mirroringEnvironment(const Simulator &phone)
{
    QFile standIn(phone.path("server-standin.jar"));
    if (standIn.open(QIODevice::WriteOnly))
        standIn.write("Vexmira test stand-in for the mirroring server\n");
    QProcessEnvironment env;
    env.insert("VEXMIRA_DEV_SERVER_FILE", standIn.fileName());
    return env;
}

// One model of the program's state file (VEXMIRA_STATE_FILE: {"model": {"property": value}}),
// or an empty object while the file, or the model in it, is not there yet.
inline QJsonObject stateModel(const QString &stateFile, const QString &model)
{
    QFile file(stateFile);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())[model].toObject() : QJsonObject();
}

// The hotkeys registered with the desktop, as the state file shows them: "ACCELERATOR -> action".
inline QStringList hotkeysOf(const QString &stateFile)
{
    QStringList out;
    for (const QJsonValue v : stateModel(stateFile, "hotkeys")["shortcuts"].toArray())
        out << v.toString();
    return out;
}

// What the desktop refused to register, as the state file shows it: "ACCELERATOR: reason".
inline QStringList refusedHotkeysOf(const QString &stateFile)
{
    QStringList out;
    for (const QJsonValue v : stateModel(stateFile, "hotkeys")["refused"].toArray())
        out << v.toString();
    return out;
}

// Whether the paired-devices panel, as the state file shows it, lists a phone by its serial.
inline bool panelLists(const QString &stateFile, const QString &serial)
{
    for (const QJsonValue row : stateModel(stateFile, "panel")["devices"].toArray())
        if (row["serial"] == serial)
            return true;
    return false;
}

// The program with the simulator attached as an emulated USB phone (umockdev): a stand-in
// "vexmira" that runs the real one under the USB bridge (tools/usb-bridge, which takes
// `bridgeOptions` too, such as --replug). The real program dies with the bridge, so that
// killing the stand-in leaves nothing behind; a SIGTERM to the stand-in reaches it.
class UsbProgramDirectory {
public:
    explicit UsbProgramDirectory(const Simulator &phone, const QStringList &bridgeOptions = {})
    {
        const QString bridge = qEnvironmentVariable("VEXMIRA_SOURCE_DIR") + "/tools/usb-bridge/run-with-phone.py";
        _realBinDir = qEnvironmentVariable("VEXMIRA_BIN_DIR");
        QFile script(_dir.filePath("vexmira"));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write(QStringLiteral("#!/bin/sh\nexec /usr/bin/python3 '%1' --daemon '%2' %3 -- setpriv --pdeathsig KILL '%4/vexmira' \"$@\"\n")
                         .arg(bridge, phone.address(), bridgeOptions.join(' '), _realBinDir).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VEXMIRA_BIN_DIR", _dir.path().toUtf8());
    }
    ~UsbProgramDirectory() { qputenv("VEXMIRA_BIN_DIR", _realBinDir.toUtf8()); }

    static bool available()
    {
        QProcess p;
        p.start("/usr/bin/python3", {"-c", "import gi; gi.require_version('UMockdev', '1.0')"});
        return p.waitForFinished(30000) && p.exitCode() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty();
    }

private:
    QTemporaryDir _dir;
    QString _realBinDir;
};

// Runs a tool to its end; its stdout and stderr, and in `status` its exit status (-1 when it
// crashed or did not end).
inline QByteArray runTool(const QString &program, const QStringList &args, int *status = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (status)
        *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput() + p.readAllStandardError();
}

// What ffprobe reads of a recording: its streams (with their counted packets) and duration.
inline QJsonObject probe(const QString &file)
{
    const QByteArray json = runTool("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                                "stream=codec_type,codec_name,width,height,nb_read_packets:format=duration",
                                                "-of", "json", file});
    return QJsonDocument::fromJson(json).object();
}

inline int colourDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// A grab of the window, in RGB32; a null image when import failed.
inline QImage grabWindow(const PrivateDisplay &d, const QString &id)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("window.png");
    d.run("import", {"-window", id, path});
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The purple avatar of the first listed device: the densest purple 8 x 8 block below the title.
inline std::optional<QPoint> deviceRow(const QImage &window)
{
    int best = 0;
    QPoint at;
    for (int by = 48 /* the title bar */; by + 8 <= window.height(); by += 4)
        for (int bx = 0; bx + 8 <= window.width(); bx += 4) {
            int count = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const QRgb p = window.pixel(x, y);
                    count += qBlue(p) > 220 && qRed(p) > 140 && qRed(p) < 215 && qGreen(p) < 150;
                }
            if (count > best)
                best = count, at = QPoint(bx + 4, by + 4);
        }
    return best >= 48 ? std::optional(at) : std::nullopt;
}

// Waits for the program's one main window and for the listed phone in it, then clicks the
// phone, which connects it and opens the device view. Fails the test, with the program's
// console, when either does not show.
inline void clickListedDevice(const PrivateDisplay &d, Program &program, XWindow &window)
{
    std::optional<XWindow> shown;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (shown = oneMainWindow(d)).has_value(); }))
        << program.console().toStdString();
    window = *shown;
    std::optional<QPoint> row;
    ASSERT_TRUE(PrivateDisplay::waitFor([&] { return (row = deviceRow(grabWindow(d, window.id))).has_value(); }))
        << "no device listed\n" << program.console().toStdString();
    click(d, window.geometry.topLeft() + *row, 1);
}

} // namespace vexmira::test
