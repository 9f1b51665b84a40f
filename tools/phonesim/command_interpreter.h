#pragma once
// The small shell of the simulated phone: enough commands for what hosts run over ADB.

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace vexmira::phonesim {

class DaemonConnection;
class PhoneSimulator;
class ShellProcess;

// Runs a command line: commands separated by ";", "&&" or "||", words split as a POSIX
// shell does for quotes and backslashes (no expansion), leading NAME=VALUE words as the
// command's environment. Commands: echo, cat, mkdir [-p], rm [-f] [-r], ls, exit N, sleep
// S, true, false, getprop [KEY], df [-k] [PATH] (the options' freeBytes), input keyevent [--longpress] KEY..., input text TEXT,
// `app_process / com.genymobile.scrcpy.Server VERSION key=value...` with CLASSPATH
// naming a pushed file, and `pm install [-r] PATH`. Anything else prints "NAME: not found" and fails with 127.
class CommandInterpreter {
public:
    CommandInterpreter(PhoneSimulator &phone, DaemonConnection &connection);

    // The exit status of the last command run. Main thread.
    QCoro::Task<int> run(QString line, ShellProcess &process);

    struct Command {
        QStringList env;   // NAME=VALUE words before the command name
        QStringList words;
        QString connector; // "", ";", "&&" or "||": how it joins the previous command
    };
    // Splits a command line; nothing when a quote is left open.
    static std::optional<std::vector<Command>> parse(const QString &line);

private:
    QCoro::Task<int> runCommand(const Command &command, ShellProcess &process, bool &exitShell);
    QCoro::Task<int> cat(const QStringList &args, ShellProcess &process);
    QCoro::Task<int> mkdir(const QStringList &args, ShellProcess &process);
    QCoro::Task<int> rm(const QStringList &args, ShellProcess &process);
    QCoro::Task<int> ls(const QStringList &args, ShellProcess &process);
    QCoro::Task<int> input(const QStringList &args, ShellProcess &process);
    QCoro::Task<int> appProcess(const Command &command, ShellProcess &process);
    QCoro::Task<int> pm(const QStringList &args, ShellProcess &process);

    PhoneSimulator &_phone;
    DaemonConnection &_connection;
};

} // namespace vexmira::phonesim
