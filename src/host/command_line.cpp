/*
 * Reads the program's arguments into start options, or into a text to print with an exit status.
 * The checks run in a fixed order and the first one that settles the outcome returns: syntax,
 * help, version, stray arguments, repeated options, then the device, the recording and the server
 * file. Options are filled in only after the last check, so their presence means that nothing was
 * refused. Printing is a separate step, which leaves the decision to exit with the caller.
 */
#include "host/command_line.h"

#include "adb/manager/network_device_list.h"
#include "host/application_record.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

namespace vexmira::host {

namespace {

// Every logging category of the program, for --help.
const char Description[] =
    "Mirrors an Android phone's screen into a small floating window and lets you operate the\n"
    "phone from the desktop. The phone is reached over USB, or over TCP (adb tcpip).\n"
    "\n"
    "Messages go to stderr in these logging categories: vexmira.adb (USB, network and ADB),\n"
    "vexmira.mirror (server and video), vexmira.recording, vexmira.control (input),\n"
    "vexmira.device (toolbar), vexmira.ui, vexmira.hotkeys, vexmira.host,\n"
    "vexmira.host.hotkeys and vexmira.storage. Information, warnings and errors are always\n"
    "shown; --verbose adds the debug messages of all of them. QT_LOGGING_RULES picks\n"
    "categories one by one, for example QT_LOGGING_RULES='vexmira.adb.debug=true'.";

// Builds the result for a refused command line. The options stay unset, which is how a caller
// tells a mistake from a start.
CommandLine mistake(const QString &text)
{
    CommandLine result;
    result.error = QStringLiteral("vexmira: %1\nTry 'vexmira --help' for more information.\n").arg(text);
    result.exitStatus = 2;
    return result;
}

// The absolute path of a file to be written: its folder must exist and be writable.
std::optional<QString> writableFile(const QString &path, QString *why)
{
    // Only the folder is tested and nothing is created, so a file that already exists is accepted
    // too. The reason in why is written only when the result is empty.
    const QFileInfo file(QDir::current().absoluteFilePath(path));
    const QFileInfo folder(file.absolutePath());
    if (file.isDir())
        *why = QStringLiteral("%1 is a folder").arg(path);
    else if (!folder.isDir())
        *why = QStringLiteral("the folder %1 does not exist").arg(folder.filePath());
    else if (!folder.isWritable())
        *why = QStringLiteral("the folder %1 is not writable").arg(folder.filePath());
    else
        return file.absoluteFilePath();
    return std::nullopt;
}

std::optional<QString> readableFile(const QString &path, QString *why)
{
    // Existence is tested first so that a mistyped path gets its own message, apart from a folder
    // or a file without read permission.
    const QFileInfo file(QDir::current().absoluteFilePath(path));
    if (!file.exists())
        *why = QStringLiteral("%1 does not exist").arg(path);
    else if (!file.isFile() || !file.isReadable())
        *why = QStringLiteral("%1 is not a readable file").arg(path);
    else
        return file.absoluteFilePath();
    return std::nullopt;
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    // Not addHelpOption(): its --help-all lists the toolkit's options, which only the
    // application object knows, and the application object needs a display.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show these options and exit."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption serial({QStringLiteral("s"), QStringLiteral("serial")},
                                    QStringLiteral("Connect to the listed device SERIAL at start and mirror it."),
                                    QStringLiteral("SERIAL"));
    const QCommandLineOption tcp(QStringLiteral("tcp"),
                                 QStringLiteral("Connect to the device at HOST:PORT (adb tcpip) at start and "
                                                "mirror it."),
                                 QStringLiteral("HOST:PORT"));
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Record the mirrored screen into FILE (Matroska) from the "
                                                   "first picture until the program ends."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption serverFile(QStringLiteral("server-file"),
                                        QStringLiteral("Push this scrcpy-server v2.6.1 file to the phone (it "
                                                       "is checked before use)."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Also print debug messages (see the categories above)."));
    parser.addOptions({serial, tcp, record, serverFile, verbose});

    // parse() reports an unknown option or a missing value by returning false, whereas process()
    // would print the error and end the process itself.
    if (!parser.parse(arguments))
        return mistake(parser.errorText());
    CommandLine result;
    // Help is answered before the remaining checks, so "--help extra" still prints the help. An
    // unknown option next to it is a mistake all the same, because the syntax was checked above.
    if (parser.isSet(help)) {
        // The usage line names the program as it is installed, however it was started.
        const QString text = parser.helpText();
        // Replaces the first line of the generated text and keeps the rest from its line break on.
        result.output = QStringLiteral("Usage: vexmira [options]") + text.mid(text.indexOf(QLatin1Char('\n')));
        return result;
    }
    if (parser.isSet(version)) {
        result.output = ApplicationRecord::productName + QLatin1Char(' ') + ApplicationRecord::version + QLatin1Char('\n');
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return mistake(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    // The parser would accept a repeat and value() would return the last one, silently dropping
    // the others. The last name is the long one, so "-s A -s B" is reported as --serial. A
    // repeated --verbose does no harm and is not tested.
    for (const QCommandLineOption &single : {serial, tcp, record, serverFile})
        if (parser.values(single).size() > 1)
            return mistake(QStringLiteral("--%1 is given more than once.").arg(single.names().last()));

    StartOptions o;
    o.verbose = parser.isSet(verbose);
    if (parser.isSet(serial) && parser.isSet(tcp))
        return mistake(QStringLiteral("-s and --tcp cannot be used together."));
    if (parser.isSet(serial)) {
        // A serial of blanks only becomes empty here and is refused, since an empty device means
        // that none was asked for.
        o.device = parser.value(serial).trimmed();
        if (o.device.isEmpty())
            return mistake(QStringLiteral("-s needs a device's serial."));
    }
    if (parser.isSet(tcp)) {
        // An empty result stands for an address that could not be read; the message then quotes
        // the text as it was typed.
        o.device = adb::NetworkDeviceList::normalise(parser.value(tcp));
        o.network = true;
        if (o.device.isEmpty())
            return mistake(QStringLiteral("Invalid address '%1': give HOST:PORT, for example 192.168.1.5:5555.")
                               .arg(parser.value(tcp)));
    }
    QString why;
    if (parser.isSet(record)) {
        // Relies on the device having been set by one of the two blocks above, so this check has
        // to stay below them.
        if (o.device.isEmpty())
            return mistake(QStringLiteral("--record needs a device to mirror: add -s SERIAL or --tcp HOST:PORT."));
        const std::optional<QString> path = writableFile(parser.value(record), &why);
        if (!path)
            return mistake(QStringLiteral("Cannot record into %1: %2.").arg(parser.value(record), why));
        o.recordFile = *path;
    }
    if (parser.isSet(serverFile)) {
        const std::optional<QString> path = readableFile(parser.value(serverFile), &why);
        if (!path)
            return mistake(QStringLiteral("Invalid --server-file: %1.").arg(why));
        o.serverFile = *path;
    }
    // The one place where options are set; the earlier returns leave them empty.
    result.options = o;
    return result;
}

bool CommandLine::mayHoldToolkitOptions(const QStringList &arguments)
{
    // One dash and at least two letters: "-platform" matches, "-s" and "--tcp" do not. "-sABC", a
    // serial joined to its option, matches as well, so a hit means only that toolkit options are
    // possible.
    static const QRegularExpression toolkitStyle(QStringLiteral("^-[a-zA-Z]{2,}"));
    // Starts at 1 to skip the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (toolkitStyle.match(arguments[i]).hasMatch())
            return true;
    return false;
}

QString CommandLine::loggingRules(const StartOptions &options)
{
    // The star covers the rest of the category name, so nested categories such as
    // vexmira.host.hotkeys follow the same rule.
    return options.verbose ? QStringLiteral("vexmira.*.debug=true") : QStringLiteral("vexmira.*.debug=false");
}

int CommandLine::print() const
{
    if (!output.isEmpty()) {
        // Flushed at once, so the text is out even if the process ends without the usual cleanup
        // of stdout.
        std::fputs(output.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
    if (!error.isEmpty())
        std::fputs(error.toLocal8Bit().constData(), stderr);
    return exitStatus;
}

} // namespace vexmira::host
