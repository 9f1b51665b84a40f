#pragma once
// The capture commands of vexmira-adb: the program's own recording and screenshot code, run
// headless against one device.
//
//   record --seconds N FILE   starts the server, records N seconds of the phone's screen into
//                             FILE (Matroska, the H.264 as the phone sent it), exits 0
//   screenshot FILE           saves the first decoded picture of the phone's screen as PNG
//
// A build without the server file downloads it the first time; the progress goes to stderr.

#include <QStringList>
#include <QCoro/QCoroTask>

namespace vexmira::adb {
class AdbDevice;
}

// The server file to push, named by --server-file (instead of the cache or a download).
void setCaptureServerFile(const QString &path);

// Runs one capture command; args[0] is "record" or "screenshot". Returns the process exit
// status: 0 on success, 1 when the capture failed, 2 for wrong arguments (with a usage line
// on stderr). Never throws. Main thread; `device` must stay connected until it completes.
QCoro::Task<int> runCaptureCommand(vexmira::adb::AdbDevice &device, const QStringList &args);
