// Remembered network devices: which addresses are accepted and how they persist.
#include "adb/manager/network_device_list.h"
#include "core/error.h"
#include "core/local_storage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vexmira;
using vexmira::adb::NetworkDeviceList;

namespace {

TEST(NetworkDeviceList, NormalisesAddressesAndRefusesTheRest)
{
    const struct {
        const char *text;
        const char *expected; // "" = refused
    } cases[] = {
        {"192.168.1.5:5555", "192.168.1.5:5555"},
        {"  Phone.LAN:5555 ", "phone.lan:5555"},
        {"localhost:1", "localhost:1"},
        {"[::1]:5555", "[::1]:5555"},
        {"[0:0::1]:5037", "[::1]:5037"},
        {"host:65535", "host:65535"},
        {"host", ""},
        {":5555", ""},
        {"host:0", ""},
        {"host:65536", ""},
        {"host:55x", ""},
        {"host:-1", ""},
        {"::1:5555", ""},
        {"[nothex]:5555", ""},
        {"a b:5555", ""},
        {"host;rm -rf /:5555", ""},
        {"-host:5555", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetworkDeviceList::normalise(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected));
    }
}

TEST(NetworkDeviceList, KeepsEachAddressOnceAcrossRuns)
{
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("local-storage.json"));
    {
        NetworkDeviceList list(&storage);
        EXPECT_EQ(list.add("10.0.0.2:5555"), "10.0.0.2:5555");
        list.add(" 10.0.0.2:5555");
        list.add("Pixel.local:5555");
        EXPECT_THROW(list.add("nonsense"), Error);
        EXPECT_EQ(list.addresses(), QStringList({"10.0.0.2:5555", "pixel.local:5555"}));
    }
    LocalStorage reread(dir.filePath("local-storage.json"));
    NetworkDeviceList list(&reread);
    EXPECT_EQ(list.addresses(), QStringList({"10.0.0.2:5555", "pixel.local:5555"}));
    EXPECT_TRUE(list.remove("10.0.0.2:5555"));
    EXPECT_FALSE(list.remove("10.0.0.2:5555"));
    EXPECT_EQ(NetworkDeviceList(&reread).addresses(), QStringList({"pixel.local:5555"}));
}

TEST(NetworkDeviceList, DamagedStorageReadsAsEmptyOrKeepsTheValidEntries)
{
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("local-storage.json"));
    storage.setItem(NetworkDeviceList::kStorageKey, "{not json");
    EXPECT_TRUE(NetworkDeviceList(&storage).addresses().isEmpty());
    storage.setItem(NetworkDeviceList::kStorageKey, R"(["ok.host:5555", 7, "bad", "ok.host:5555"])");
    EXPECT_EQ(NetworkDeviceList(&storage).addresses(), QStringList({"ok.host:5555"}));
}

// A list has a bound: a stored list of thousands keeps its first entries (and loads at
// once), and adding beyond the bound is refused until one goes.
TEST(NetworkDeviceList, KeepsABoundedNumberOfAddresses)
{
    QTemporaryDir dir;
    LocalStorage storage(dir.filePath("local-storage.json"));
    QStringList many;
    for (int i = 0; i < 20000; ++i)
        many << QStringLiteral("\"10.%1.%2.%3:5555\"").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
    storage.setItem(NetworkDeviceList::kStorageKey, QLatin1Char('[') + many.join(u',') + QLatin1Char(']'));
    NetworkDeviceList list(&storage);
    ASSERT_EQ(list.addresses().size(), NetworkDeviceList::MaxDevices);
    EXPECT_EQ(list.addresses().first(), "10.0.0.0:5555");
    EXPECT_NO_THROW(list.add("10.0.0.1:5555")) << "one already listed";
    EXPECT_THROW(list.add("phone.local:5555"), Error);
    EXPECT_TRUE(list.remove("10.0.0.1:5555"));
    EXPECT_EQ(list.add("phone.local:5555"), "phone.local:5555");
    EXPECT_EQ(NetworkDeviceList(&storage).addresses().size(), NetworkDeviceList::MaxDevices);
}

} // namespace
