// vexmira-adb's side of the capture commands: main() hands them, with the whole command line,
// to vexmira-adb-capture beside it before any device is opened, so nothing here captures.
#include "capture_commands.h"

#include <cstdio>

void setCaptureServerFile(const QString &)
{
    // the helper is given the whole command line, --server-file included
}

QCoro::Task<int> runCaptureCommand(vexmira::adb::AdbDevice &, const QStringList &args)
{
    std::fprintf(stderr, "%s is run by vexmira-adb-capture\n", qPrintable(args.value(0)));
    co_return 2;
}
