// The program's command line: what each set of arguments starts, prints or refuses.
#include "host/command_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vexmira::host::CommandLine;

namespace {

// Gives each test its own temporary folder holding a file server.jar and a subfolder sub, so that
// path checks run against real entries. The tables are written before that folder's name is known,
// so they say DIR where its path belongs.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file stays empty and is closed when SetUp returns; the tests need it only to exist
        // and be readable.
        QFile server(dir.filePath("server.jar"));
        ASSERT_TRUE(server.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    }
    CommandLine parse(QStringList args) const
    {
        // Works on the by-value copy. Every occurrence of DIR in an argument is replaced, so a
        // table value must not contain those capitals for another reason.
        for (QString &a : args)
            a.replace("DIR", dir.path());
        // The program name goes first, as in argv: {"-s", "X"} is parsed as {"vexmira", "-s",
        // "X"}.
        return CommandLine::parse(QStringList{"vexmira"} + args);
    }
    QTemporaryDir dir;
};

TEST_F(CommandLineTest, AcceptedArgumentsBecomeStartOptions)
{
    const struct {
        QStringList args;
        QString device;
        bool network;
        QString record;
        QString server;
        bool verbose;
    } cases[] = {
        {{}, "", false, "", "", false},
        {{"-s", "EMU0001"}, "EMU0001", false, "", "", false},
        {{"--serial=192.168.1.5:5555"}, "192.168.1.5:5555", false, "", "", false},
        {{"--tcp", "127.0.0.1:5555", "--verbose"}, "127.0.0.1:5555", true, "", "", true},
        {{"--tcp", "[::1]:5555"}, "[::1]:5555", true, "", "", false},
        {{"-s", "X", "--record", "DIR/out.webm"}, "X", false, "DIR/out.webm", "", false},
        {{"--server-file", "DIR/server.jar"}, "", false, "", "DIR/server.jar", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine r = parse(c.args);
        // Has to be an ASSERT, since the lines below dereference options. A failure here also
        // skips the remaining rows.
        ASSERT_TRUE(r.options) << r.error.toStdString();
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.options->device, c.device);
        EXPECT_EQ(r.options->network, c.network);
        // The row is const and replace() edits in place, hence the copy.
        EXPECT_EQ(r.options->recordFile, QString(c.record).replace("DIR", dir.path()));
        EXPECT_EQ(r.options->serverFile, QString(c.server).replace("DIR", dir.path()));
        EXPECT_EQ(r.options->verbose, c.verbose);
        EXPECT_EQ(CommandLine::loggingRules(*r.options),
                  c.verbose ? "vexmira.*.debug=true" : "vexmira.*.debug=false");
    }
}

TEST_F(CommandLineTest, RelativePathsAreResolvedAgainstTheWorkingFolder)
{
    // The working folder belongs to the whole process. It is restored right after parsing, ahead
    // of the assertions, because a failing ASSERT would leave the test early and later tests would
    // run in a deleted folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // sub/a.webm does not exist yet and is still accepted: a recording needs only its folder,
    // whereas server.jar has to be there already.
    const CommandLine r = parse({"-s", "X", "--record", "sub/a.webm", "--server-file", "server.jar"});
    QDir::setCurrent(before);
    ASSERT_TRUE(r.options) << r.error.toStdString();
    EXPECT_EQ(r.options->recordFile, QDir(dir.path()).filePath("sub/a.webm"));
    EXPECT_EQ(r.options->serverFile, QDir(dir.path()).filePath("server.jar"));
}

// Options are absent here just as after a mistake, so a caller has to tell the two apart by
// exitStatus and by which text is filled, output or error.
TEST_F(CommandLineTest, HelpAndVersionArePrintedWithStatusZero)
{
    const CommandLine help = parse({"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitStatus, 0);
    // Looks for fragments only, so the help's layout and other wording can change freely.
    for (const char *word : {"Usage: vexmira [options]", "--tcp <HOST:PORT>", "-s, --serial <SERIAL>", "--record <FILE>",
                             "--server-file <PATH>", "--verbose", "--version", "vexmira.adb",
                             "vexmira.mirror", "QT_LOGGING_RULES"})
        EXPECT_TRUE(help.output.contains(word)) << word;
    const CommandLine version = parse({"--version"});
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exitStatus, 0);
    // VEXMIRA_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    // The whole output is compared, newline included.
    EXPECT_EQ(version.output, "Vexmira " VEXMIRA_VERSION "\n");
}

// Covers syntax, conflicting options and paths. For example, 99999 is refused because ports end at
// 65535, and a repeated -s is reported under its long name, --serial.
TEST_F(CommandLineTest, MistakesAreNamedWithStatusTwo)
{
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"--bogus"}, "Unknown option 'bogus'"},
        {{"stray"}, "Unexpected argument 'stray'"},
        {{"-s"}, "Missing value after '-s'"},
        {{"--tcp", "no-port"}, "Invalid address 'no-port'"},
        {{"--tcp", "host:99999"}, "Invalid address 'host:99999'"},
        {{"-s", "A", "--tcp", "h:1"}, "-s and --tcp cannot be used together"},
        {{"-s", "A", "-s", "B"}, "--serial is given more than once"},
        {{"--record", "DIR/a.webm"}, "--record needs a device"},
        {{"-s", "A", "--record", "DIR/missing/a.webm"}, "does not exist"},
        {{"-s", "A", "--record", "DIR/sub"}, "is a folder"},
        {{"--server-file", "DIR/none.jar"}, "does not exist"},
        {{"--server-file", "DIR/sub"}, "is not a readable file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine r = parse(c.args);
        // These are EXPECTs, so one failing row does not hide the others.
        EXPECT_FALSE(r.options);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_TRUE(r.error.contains(c.says)) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains("vexmira --help")) << "points to the help";
        // A refusal leaves output empty; its message is found in error alone.
        EXPECT_TRUE(r.output.isEmpty());
    }
}

// A single dash is not enough: -s is the program's own option and gives false, while -platform
// gives true. The last row shows that such a word counts even after one of the program's own
// options.
TEST_F(CommandLineTest, OnlySingleDashWordsMayBeToolkitOptions)
{
    const struct {
        QStringList args;
        bool may;
    } cases[] = {
        {{"--bogus"}, false},
        {{"-s", "A"}, false},
        {{"stray"}, false},
        {{"-platform", "offscreen"}, true},
        {{"--verbose", "-display", ":3"}, true},
    };
    // Calls the static function directly, so the program name is added by hand and DIR would not
    // be replaced in these rows.
    for (const auto &c : cases)
        EXPECT_EQ(CommandLine::mayHoldToolkitOptions(QStringList{"vexmira"} + c.args), c.may) << c.args.join(' ').toStdString();
}

} // namespace
