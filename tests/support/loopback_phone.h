#pragma once
// The phone simulator inside the test's own process, reached over a loopback link.

#include "adb/adb_connection.h"
#include "adb/adb_device.h"
#include "adb/adb_key_store.h"
#include "adb/loopback_link.h"
#include "phonesim/phone_simulator.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace vexmira::test {

// An ADB device authenticated to `simulator` over a new loopback link, with the host key
// kept in `keyFolder`; the phone's end of the link goes to *phoneEnd when asked for (to cut
// the link from the phone's side).
inline std::shared_ptr<adb::AdbDevice> loopbackDevice(phonesim::PhoneSimulator &simulator, const QString &keyFolder,
                                                      std::shared_ptr<adb::AdbLink> *phoneEnd = nullptr)
{
    auto [host, phone] = adb::LoopbackLink::createPair(QStringLiteral("phonesim"));
    if (phoneEnd)
        *phoneEnd = phone;
    simulator.serve(phone);
    adb::AdbKeyStore keys(keyFolder + QStringLiteral("/Velto"));
    return std::make_shared<adb::AdbDevice>(runTask(adb::authenticate(host, keys)));
}

// A stand-in for the mirroring server's file, named by VEXMIRA_DEV_SERVER_FILE while this
// lives: the simulator runs its own server whatever is pushed.
class StandInServerFile {
public:
    StandInServerFile()
    {
        QFile file(_dir.filePath(QStringLiteral("scrcpy-server.jar")));
        if (_dir.isValid() && file.open(QIODevice::WriteOnly) && file.write("stand-in server") > 0) {
            file.close();
            qputenv("VEXMIRA_DEV_SERVER_FILE", file.fileName().toUtf8());
            _ok = true;
        }
    }
    ~StandInServerFile() { qunsetenv("VEXMIRA_DEV_SERVER_FILE"); }
    StandInServerFile(const StandInServerFile &) = delete;
    StandInServerFile &operator=(const StandInServerFile &) = delete;
    bool ok() const { return _ok; }

private:
    QTemporaryDir _dir;
    bool _ok = false;
};

} // namespace vexmira::test
