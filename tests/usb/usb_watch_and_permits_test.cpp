// Plug and unplug news for permitted devices, the remembered permissions, and how libusb's
// failures become error kinds.
#include "adb/usb/libusb_error.h"
#include "adb/usb/permitted_usb_devices.h"
#include "adb/usb/usb_phone_watcher.h"
#include "fake_usb_backend.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libusb.h>

using namespace vexmira;
using namespace vexmira::adb::usb;
using namespace vexmira::adb::usb::test;

namespace {

// The callback gets a serial for an arrival and an empty optional for a departure. Devices that
// are not permitted cause neither.
TEST(UsbPhoneWatcher, ReportsPermittedPhonesBySerialAndUnplugsWithoutOne)
{
    QTemporaryDir dir;
    PermittedUsbDevices permitted(dir.filePath(QStringLiteral("p.json")));
    permitted.add({0x1234, 0x5678, QString()});
    permitted.add({0x18d1, 0x4ee7, QStringLiteral("KNOWN")});
    FakeUsbBackend backend;
    std::vector<std::optional<QString>> news;
    UsbPhoneWatcher watcher(backend, permitted, [&](std::optional<QString> s) { news.push_back(s); });

    auto known = backend.plug(simplePhone(QStringLiteral("KNOWN")));
    // Has the same default vendor and product as the known phone, so only the serial sets it
    // apart.
    auto stranger = backend.plug(simplePhone(QStringLiteral("STRANGER")));
    auto noSerial = backend.plug(simplePhone(QString(), 512, 0x1234, 0x5678));
    backend.unplug(stranger);
    backend.unplug(known);
    // Five events give three reports: the stranger's arrival and departure are both silent, and
    // the last entry is the known phone leaving.
    EXPECT_EQ(news, (std::vector<std::optional<QString>>{QStringLiteral("KNOWN"),
                                                         QStringLiteral("1234x5678"), std::nullopt}));
    // After this, even permitted devices go unreported, so the unplug and the plug below must
    // leave the count at three.
    watcher.dispose();
    backend.unplug(noSerial);
    backend.plug(simplePhone(QStringLiteral("KNOWN")));
    EXPECT_EQ(news.size(), 3u);
}

TEST(PermittedUsbDevices, PersistsAddsAndRemovalsInAnOwnerOnlyFile)
{
    QTemporaryDir dir;
    // The sub directory does not exist yet, so the first add has to create it along with the file.
    const QString path = dir.filePath(QStringLiteral("sub/permitted.json"));
    const UsbDeviceIdentity a{0x18d1, 0x4ee7, QStringLiteral("A")};
    const UsbDeviceIdentity b{0x1234, 0x5678, QString()};
    {
        PermittedUsbDevices list(path);
        EXPECT_TRUE(list.list().empty());
        EXPECT_TRUE(list.add(a));
        EXPECT_TRUE(list.add(b));
        // Adding a known identity still returns true, so the result does not tell whether the
        // entry was new. The reloaded list below shows that it was stored once.
        EXPECT_TRUE(list.add(a)); // no duplicate
    }
    // Qt reports the current user's rights beside the owner's, hence both pairs. The exact
    // comparison also rules out any group or other access.
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ReadUser | QFileDevice::WriteUser);
    PermittedUsbDevices reloaded(path);
    EXPECT_EQ(reloaded.list(), (std::vector<UsbDeviceIdentity>{a, b}));
    EXPECT_TRUE(reloaded.remove(a));
    // Reads the file through yet another object, which proves that the removal was saved and not
    // just made in memory.
    EXPECT_EQ(PermittedUsbDevices(path).list(), std::vector<UsbDeviceIdentity>{b});
}

TEST(PermittedUsbDevices, DamagedFilesReadAsEmptyOrKeepTheirGoodEntries)
{
    // In the last case only the first entry survives: 70000 does not fit a 16-bit vendor id, 5 is
    // not an object, and the final entry has no vendor. One bad entry must not cost the user the
    // good ones.
    struct Case {
        const char *name;
        QByteArray content;
        size_t expected;
    } cases[] = {
        {"not JSON", "{{{", 0},
        {"an object, not a list", R"({"vendorId": 1})", 0},
        {"bad entries skipped",
         R"([{"vendorId": 1, "productId": 2, "serialNumber": "x"}, {"vendorId": 70000, "productId": 2}, 5, {"productId": 1}])",
         1},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        // Closing flushes the buffered bytes, so the list below reads the complete content.
        f.close();
        EXPECT_EQ(PermittedUsbDevices(path).list().size(), c.expected) << c.name;
    }
}

TEST(LibusbErrors, MapToTheKindsThePanelTellsApart)
{
    // Two tables, because libusb numbers call errors and transfer statuses separately: the errors
    // are negative, the statuses are not. Each set has its own conversion function.
    struct Case {
        int code;
        ErrorKind kind;
    } calls[] = {
        {LIBUSB_ERROR_NO_DEVICE, ErrorKind::DeviceGone},
        {LIBUSB_ERROR_IO, ErrorKind::NetworkError},
        {LIBUSB_ERROR_BUSY, ErrorKind::InterfaceBusy},
        {LIBUSB_ERROR_ACCESS, ErrorKind::PermissionError},
        {LIBUSB_ERROR_NOT_SUPPORTED, ErrorKind::Generic},
    }, transfers[] = {
        {LIBUSB_TRANSFER_NO_DEVICE, ErrorKind::DeviceGone},
        {LIBUSB_TRANSFER_ERROR, ErrorKind::NetworkError},
        {LIBUSB_TRANSFER_CANCELLED, ErrorKind::Cancelled},
        {LIBUSB_TRANSFER_STALL, ErrorKind::Generic},
        {LIBUSB_TRANSFER_OVERFLOW, ErrorKind::Generic},
    };
    for (const auto &c : calls)
        EXPECT_EQ(libusbCallError(c.code).kind(), c.kind) << libusb_error_name(c.code);
    // Prints the bare number, since libusb_error_name knows call errors and not transfer statuses.
    for (const auto &c : transfers)
        EXPECT_EQ(libusbTransferError(c.code).kind(), c.kind) << c.code;
    // The host system is passed explicitly so that both platforms' wording can be checked on
    // either one.
    EXPECT_TRUE(libusbCallError(LIBUSB_ERROR_ACCESS, HostSystem::Linux).message().contains(QStringLiteral("udev")));
    // Windows: WinUSB lets one program open the device, so a refused open means another ADB
    // program has it; a device without the WinUSB driver cannot be opened at all.
    const Error held = libusbCallError(LIBUSB_ERROR_ACCESS, HostSystem::Windows);
    EXPECT_EQ(held.kind(), ErrorKind::InterfaceBusy);
    EXPECT_TRUE(held.message().contains(QStringLiteral("adb kill-server")));
    // The same code gives Generic in the table above. On Windows it becomes PermissionError, with
    // a message that names the driver.
    const Error noDriver = libusbCallError(LIBUSB_ERROR_NOT_SUPPORTED, HostSystem::Windows);
    EXPECT_EQ(noDriver.kind(), ErrorKind::PermissionError);
    EXPECT_TRUE(noDriver.message().contains(QStringLiteral("WinUSB")));
    // A vanished device means the same on both systems, so the Windows rules must leave this code
    // alone.
    EXPECT_EQ(libusbCallError(LIBUSB_ERROR_NO_DEVICE, HostSystem::Windows).kind(), ErrorKind::DeviceGone);
    EXPECT_EQ(libusbTransferError(LIBUSB_TRANSFER_CANCELLED).message(),
              QStringLiteral("The transfer was cancelled."));
}

} // namespace
