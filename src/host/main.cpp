// Vexmira: start-up of the host process.
#include "core/async/main_thread_resume.h"
#include "core/error.h"
#include "host/application_record.h"
#include "host/command_line.h"
#include "host/host_shell.h"
#include "host/interface_loader.h"
#include "host/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QLoggingCategory>

#include <cstdio>

namespace {

// Developer aid for bench/startup.sh: with VEXMIRA_BENCH=1 the program prints one line when
// the window's first frame reached the screen.
void announceFirstFrame(vexmira::host::MainWindow &window)
{
    if (qEnvironmentVariable("VEXMIRA_BENCH") != QLatin1String("1"))
        return;
    // On the render thread, as the signal comes: the moment the frame was handed to the window
    // system, not the moment the main thread is next free.
    QObject::connect(&window, &vexmira::host::MainWindow::firstFrameShown, &window, [] {
        std::printf("vexmira-first-frame %lld\n", QDateTime::currentMSecsSinceEpoch());
        std::fflush(stdout);
    }, Qt::DirectConnection);
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace vexmira::host;
    // Help, version and mistakes need no display. Only a mistake that may be a toolkit option
    // (-platform ...) waits for the application object, which takes those away.
    const QStringList arguments = argumentsOf(argc, argv);
    CommandLine commandLine = CommandLine::parse(arguments);
    if (!commandLine.options && !(commandLine.exitStatus == 2 && CommandLine::mayHoldToolkitOptions(arguments)))
        return commandLine.print();
    // The tray menu is a widget menu, so the application is a QApplication.
    QApplication app(argc, argv);
    if (!commandLine.options)
        commandLine = CommandLine::parse(QCoreApplication::arguments());
    if (!commandLine.options)
        return commandLine.print();
    QLoggingCategory::setFilterRules(CommandLine::loggingRules(*commandLine.options));
    QApplication::setApplicationName(ApplicationRecord::productName);
    QApplication::setApplicationVersion(ApplicationRecord::version);
    QApplication::setDesktopFileName(ApplicationRecord::identifier);
    // Closing the window only hides it; only an explicit quit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
#if defined(Q_OS_WIN)
    // The interface asks for Arial. Where Windows has none (Wine, trimmed editions), Latin text
    // would fall back to a serif face: sans-serif faces stand in, the first one present, Arial's
    // metric twin first so that texts keep their widths.
    QFont::insertSubstitutions(QStringLiteral("Arial"),
        {QStringLiteral("Liberation Sans"), QStringLiteral("Segoe UI"), QStringLiteral("Tahoma"),
         QStringLiteral("DejaVu Sans")});
#endif

    try {
        HostShell shell;
        shell.endOnSignalsAndLogout();
        std::unique_ptr<InterfaceLoader> interface = InterfaceLoader::create(shell, *commandLine.options);
        announceFirstFrame(shell.window());
        shell.load(interface->rootUrl());
        shell.start();
        const int status = QApplication::exec();
        // The view goes before the services behind it.
        shell.destroyWindow();
        interface.reset();
        // What the services left under way resumes here (a USB transfer being cancelled, a
        // device being closed on a worker), so that its coroutines end and free what they hold.
        vexmira::async::finishResumptions(std::chrono::seconds(2));
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Vexmira could not start: %s\n", e.what());
        return 1;
    }
}
