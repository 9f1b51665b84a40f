#include "command_interpreter.h"

#include "event_log.h"
#include "phone_screen.h"
#include "phone_simulator.h"
#include "scrcpy_server.h"
#include "shell_process.h"
#include "virtual_fs.h"

#include <algorithm>

#include <QDateTime>
#include <QRegularExpression>

namespace vexmira::phonesim {

namespace {

bool isAssignment(const QString &word)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
    return re.match(word).hasMatch();
}

QByteArray line(const QString &text)
{
    return (text + u'\n').toUtf8();
}

} // namespace

CommandInterpreter::CommandInterpreter(PhoneSimulator &phone, DaemonConnection &connection)
    : _phone(phone), _connection(connection)
{
}

std::optional<std::vector<CommandInterpreter::Command>>
CommandInterpreter::parse(const QString &text)
{
    std::vector<Command> commands;
    Command current;
    QString word;
    bool inWord = false;
    QChar quote;
    auto endWord = [&] {
        if (!inWord)
            return;
        if (current.words.isEmpty() && isAssignment(word))
            current.env.append(word);
        else
            current.words.append(word);
        word.clear();
        inWord = false;
    };
    auto endCommand = [&](const QString &next) {
        endWord();
        if (!current.words.isEmpty() || !current.env.isEmpty())
            commands.push_back(current);
        current = Command{};
        current.connector = next;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (quote == u'"' && c == u'\\' && i + 1 < text.size()
                       && QStringLiteral("\"\\$`").contains(text[i + 1])) {
                word += text[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            inWord = true;
        } else if (c == u'\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (c == u';' || c == u'\n') {
            endCommand(QStringLiteral(";"));
        } else if ((c == u'&' || c == u'|') && i + 1 < text.size() && text[i + 1] == c) {
            endCommand(c == u'&' ? QStringLiteral("&&") : QStringLiteral("||"));
            ++i;
        } else if (c.isSpace()) {
            endWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull())
        return std::nullopt;
    endCommand({});
    return commands;
}

QCoro::Task<int> CommandInterpreter::run(QString text, ShellProcess &process)
{
    const auto commands = parse(text);
    if (!commands) {
        auto message = line(QStringLiteral("sh: syntax error: unterminated quoted string"));
        co_await process.writeErr(std::move(message));
        co_return 2;
    }
    int status = 0;
    for (const Command &command : *commands) {
        if (process.isKilled())
            co_return 137;
        if ((command.connector == QStringLiteral("&&") && status != 0)
            || (command.connector == QStringLiteral("||") && status == 0))
            continue;
        bool exitShell = false;
        status = co_await runCommand(command, process, exitShell);
        if (exitShell)
            break;
    }
    co_return status;
}

QCoro::Task<int> CommandInterpreter::runCommand(const Command &command, ShellProcess &process,
                                                bool &exitShell)
{
    if (command.words.isEmpty())
        co_return 0; // assignments alone
    const QString name = command.words.first();
    const QStringList args = command.words.mid(1);
    if (name == QStringLiteral("echo")) {
        const bool noNewline = !args.isEmpty() && args.first() == QStringLiteral("-n");
        const QString text = (noNewline ? args.mid(1) : args).join(u' ');
        QByteArray bytes = noNewline ? text.toUtf8() : line(text);
        co_await process.writeOut(std::move(bytes));
        co_return 0;
    }
    if (name == QStringLiteral("true"))
        co_return 0;
    if (name == QStringLiteral("false"))
        co_return 1;
    if (name == QStringLiteral("exit")) {
        exitShell = true;
        bool ok = true;
        const int status = args.isEmpty() ? 0 : args.first().toInt(&ok);
        co_return ok ? (status & 0xFF) : 2;
    }
    if (name == QStringLiteral("sleep")) {
        bool ok = false;
        const double seconds = args.value(0).toDouble(&ok);
        if (!ok || seconds < 0) {
            auto message = line(QStringLiteral("sleep: invalid number '%1'").arg(args.value(0)));
            co_await process.writeErr(std::move(message));
            co_return 1;
        }
        const bool finished = co_await process.sleep(int(std::min(seconds, 86400.0) * 1000));
        co_return finished ? 0 : 137;
    }
    if (name == QStringLiteral("getprop")) {
        const auto &o = _phone.options();
        const QList<QPair<QString, QString>> props = {
            {QStringLiteral("ro.product.name"), o.product},
            {QStringLiteral("ro.product.model"), o.model},
            {QStringLiteral("ro.product.device"), o.device},
            {QStringLiteral("ro.build.version.release"), QStringLiteral("14")},
            {QStringLiteral("ro.build.version.sdk"), QStringLiteral("34")}};
        QString out;
        for (const auto &[key, value] : props) {
            if (args.isEmpty())
                out += QStringLiteral("[%1]: [%2]\n").arg(key, value);
            else if (args.first() == key)
                out = value + u'\n';
        }
        QByteArray bytes = out.isEmpty() ? QByteArray("\n") : out.toUtf8();
        co_await process.writeOut(std::move(bytes));
        co_return 0;
    }
    if (name == QStringLiteral("df")) {
        // toybox's df -k: one file system for every path.
        const qint64 availableK = _phone.options().freeBytes / 1024;
        const qint64 totalK = availableK * 2 + 1024;
        QString out = QStringLiteral("Filesystem     1K-blocks    Used Available Use% Mounted on\n");
        out += QStringLiteral("/dev/fuse      %1 %2 %3  50% /storage/emulated\n")
                   .arg(totalK)
                   .arg(totalK - availableK)
                   .arg(availableK);
        QByteArray bytes = out.toUtf8();
        co_await process.writeOut(std::move(bytes));
        co_return 0;
    }
    if (name == QStringLiteral("cat"))
        co_return co_await cat(args, process);
    if (name == QStringLiteral("mkdir"))
        co_return co_await mkdir(args, process);
    if (name == QStringLiteral("rm"))
        co_return co_await rm(args, process);
    if (name == QStringLiteral("ls"))
        co_return co_await ls(args, process);
    if (name == QStringLiteral("input"))
        co_return co_await input(args, process);
    if (name == QStringLiteral("app_process"))
        co_return co_await appProcess(command, process);
    if (name == QStringLiteral("pm"))
        co_return co_await pm(args, process);
    auto message = line(name + QStringLiteral(": not found"));
    co_await process.writeErr(std::move(message));
    co_return 127;
}

QCoro::Task<int> CommandInterpreter::pm(const QStringList &args, ShellProcess &process)
{
    // pm install [-r] PATH: the package must be a file pushed before; the answer is pm's own
    // ("Success", or "Failure [REASON]" with status 1), the reason from --fault-install.
    const QStringList options = args.mid(1, args.size() - 2);
    const bool known = args.size() >= 2 && args.first() == QStringLiteral("install")
                       && std::all_of(options.begin(), options.end(),
                                      [](const QString &o) { return o == QStringLiteral("-r"); });
    _phone.events().log({{QStringLiteral("event"), QStringLiteral("pm")},
                         {QStringLiteral("command"), (QStringList{QStringLiteral("pm")} + args).join(u' ')}});
    if (!known) {
        auto message = line(QStringLiteral("pm: unsupported arguments"));
        co_await process.writeErr(std::move(message));
        co_return 255;
    }
    const auto node = _phone.files().stat(args.last());
    const QString fault = _phone.options().faults.installFailure;
    const QString failure = !node || node->directory ? QStringLiteral("INSTALL_FAILED_INVALID_URI")
                            : !fault.isEmpty()       ? fault
                                                     : QString();
    auto out = line(QStringLiteral("Performing Streamed Install"))
               + line(failure.isEmpty() ? QStringLiteral("Success") : QStringLiteral("Failure [%1]").arg(failure));
    co_await process.writeOut(std::move(out));
    co_return failure.isEmpty() ? 0 : 1;
}

QCoro::Task<int> CommandInterpreter::cat(const QStringList &args, ShellProcess &process)
{
    if (args.isEmpty()) {
        while (std::optional<QByteArray> chunk = co_await process.readIn())
            co_await process.writeOut(std::move(*chunk));
        co_return 0;
    }
    int status = 0;
    for (const QString &path : args) {
        const auto node = _phone.files().stat(path);
        if (!node) {
            auto message = line(QStringLiteral("cat: %1: No such file or directory").arg(path));
            co_await process.writeErr(std::move(message));
            status = 1;
        } else if (node->directory) {
            auto message = line(QStringLiteral("cat: %1: Is a directory").arg(path));
            co_await process.writeErr(std::move(message));
            status = 1;
        } else {
            co_await process.writeOut(node->data);
        }
    }
    co_return status;
}

QCoro::Task<int> CommandInterpreter::mkdir(const QStringList &args, ShellProcess &process)
{
    bool parents = false;
    int status = 0;
    for (const QString &arg : args) {
        if (arg == QStringLiteral("-p")) {
            parents = true;
            continue;
        }
        const QString path = arg.startsWith(u'/') ? arg : QStringLiteral("/") + arg;
        const auto normal = VirtualFs::normalize(path);
        const auto existing = _phone.files().stat(path);
        QString error;
        if (existing && (!parents || !existing->directory)) {
            error = QStringLiteral("File exists");
        } else if (!parents && normal) {
            const QString parent = normal->left(std::max<qsizetype>(1, normal->lastIndexOf(u'/')));
            const auto parentNode = _phone.files().stat(parent);
            if (!parentNode || !parentNode->directory)
                error = QStringLiteral("No such file or directory");
        }
        if (error.isEmpty())
            error = _phone.files().makeDirectories(path, QDateTime::currentSecsSinceEpoch());
        if (!error.isEmpty()) {
            auto message = line(QStringLiteral("mkdir: '%1': %2").arg(arg, error));
            co_await process.writeErr(std::move(message));
            status = 1;
        }
    }
    co_return status;
}

QCoro::Task<int> CommandInterpreter::rm(const QStringList &args, ShellProcess &process)
{
    bool force = false;
    bool recursive = false;
    int status = 0;
    for (const QString &arg : args) {
        if (arg.startsWith(u'-') && arg.size() > 1) {
            force = force || arg.contains(u'f');
            recursive = recursive || arg.contains(u'r') || arg.contains(u'R');
            continue;
        }
        const auto node = _phone.files().stat(arg);
        if (!node) {
            if (!force) {
                auto message = line(QStringLiteral("rm: %1: No such file or directory").arg(arg));
                co_await process.writeErr(std::move(message));
                status = 1;
            }
        } else if (node->directory && !recursive) {
            auto message = line(QStringLiteral("rm: %1: Is a directory").arg(arg));
            co_await process.writeErr(std::move(message));
            status = 1;
        } else {
            _phone.files().remove(arg);
            _phone.events().log({{QStringLiteral("event"), QStringLiteral("removed")},
                                 {QStringLiteral("path"), arg}});
        }
    }
    co_return status;
}

QCoro::Task<int> CommandInterpreter::ls(const QStringList &args, ShellProcess &process)
{
    const QString path = args.isEmpty() ? QStringLiteral("/") : args.last();
    const auto node = _phone.files().stat(path);
    if (!node) {
        auto message = line(QStringLiteral("ls: %1: No such file or directory").arg(path));
        co_await process.writeErr(std::move(message));
        co_return 1;
    }
    if (!node->directory) {
        auto message = line(path);
        co_await process.writeOut(std::move(message));
        co_return 0;
    }
    const QStringList names = _phone.files().list(path).value_or(QStringList());
    QByteArray bytes = names.isEmpty() ? QByteArray() : line(names.join(u'\n'));
    co_await process.writeOut(std::move(bytes));
    co_return 0;
}

QCoro::Task<int> CommandInterpreter::input(const QStringList &args, ShellProcess &process)
{
    if (args.value(0) == QStringLiteral("text") && args.size() >= 2) {
        _phone.screen().typeText(args.mid(1).join(u' '));
        co_return 0;
    }
    if (args.value(0) != QStringLiteral("keyevent") || args.size() < 2) {
        auto message = line(QStringLiteral("Usage: input [text|keyevent] ..."));
        co_await process.writeErr(std::move(message));
        co_return 1;
    }
    QStringList keys = args.mid(1);
    const bool longPress = keys.removeAll(QStringLiteral("--longpress")) > 0;
    for (const QString &key : keys) {
        const int code = PhoneScreen::keyCodeFromName(key);
        if (code < 0) {
            auto message = line(QStringLiteral("Error: Unknown keycode: %1").arg(key));
            co_await process.writeErr(std::move(message));
            co_return 1;
        }
        _phone.pressKey(code, longPress);
    }
    co_return 0;
}

QCoro::Task<int> CommandInterpreter::appProcess(const Command &command, ShellProcess &process)
{
    QString classPath;
    for (const QString &assignment : command.env) {
        if (assignment.startsWith(QStringLiteral("CLASSPATH=")))
            classPath = assignment.mid(10);
    }
    const QStringList args = command.words.mid(1);
    const auto jar = classPath.isEmpty() ? std::nullopt : _phone.files().stat(classPath);
    if (args.size() < 2 || args.value(1) != QStringLiteral("com.genymobile.scrcpy.Server")
        || !jar || jar->directory) {
        auto message = line(QStringLiteral(
        "Error: Could not find or load main class %1").arg(args.value(1)));
        co_await process.writeErr(std::move(message));
        co_return 1;
    }
    ScrcpyServer server(_phone, _connection, process);
    auto serverArgs = args.mid(2);
    co_return co_await server.run(std::move(serverArgs));
}

} // namespace vexmira::phonesim
