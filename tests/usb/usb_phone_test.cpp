// Finding phones and connecting to them: the serial rule, the filter rules, the chooser, and
// the configuration / interface / alternate / endpoint walk of connect().
#include "adb/usb/adb_usb_link.h"
#include "adb/usb/usb_phone_finder.h"
#include "fake_usb_backend.h"
#include "run_usb_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vexmira;
using namespace vexmira::adb::usb;
using namespace vexmira::adb::usb::test;

namespace {

// An empty serial stands for a phone that reports none, so its identity has to come from vendor
// and product. The packet size is spelled out only because the two ids follow it in the parameter
// list.
UsbDeviceDescriptor withoutSerial(uint16_t vendorId, uint16_t productId)
{
    return simplePhone(QString(), 512, vendorId, productId);
}

// The serial string wins when there is one. Otherwise the ids are joined by an x as lower-case
// hex, each padded to four digits: 0x0001 and 0x00ab give 0001x00ab, not 1xab.
TEST(UsbPhoneSerial, SerialStringOrVendorAndProduct)
{
    struct Case {
        QString serialNumber;
        uint16_t vendorId, productId;
        QString expected;
    } cases[] = {
        {QStringLiteral("R58M123ABC"), 0x04e8, 0x6860, QStringLiteral("R58M123ABC")},
        {QString(), 0x1234, 0x5678, QStringLiteral("1234x5678")},
        {QString(), 0x18D1, 0x4EE7, QStringLiteral("18d1x4ee7")},
        {QString(), 0x0001, 0x00ab, QStringLiteral("0001x00ab")},
    };
    for (const auto &c : cases) {
        auto d = simplePhone(c.serialNumber, 512, c.vendorId, c.productId);
        EXPECT_EQ(usbPhoneSerial(d), c.expected);
        // The free function and the phone object must agree, since filters, lists and links all
        // identify a phone by this text.
        EXPECT_EQ(UsbPhone(std::make_shared<FakeUsbDevice>(d), UsbFilter::adbDefaults()).serial(),
                  c.expected);
    }
}

// Four attached devices, chosen so that each exclusion rule has its own witness: A1 and 1234x5678
// are permitted ADB phones, B2 speaks ADB but is not permitted, and C3 is permitted but has no ADB
// alternate. Changing one of them shifts the expected lists in several tests.
class FinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        permitted.emplace(dir.filePath(QStringLiteral("permitted.json")));
        a = backend.plug(simplePhone(QStringLiteral("A1"), 512, 0x18d1, 0x4ee7));
        b = backend.plug(simplePhone(QStringLiteral("B2"), 512, 0x04e8, 0x6860));
        auto printer = simplePhone(QStringLiteral("C3"));
        // Only the configurations are replaced, so C3 keeps the default ids 0x18d1 and 0x4ee7, the
        // same as A1. A vendor filter on 0x18d1 therefore matches its ids, and only the missing
        // ADB alternate keeps it out.
        printer.configurations = {{1, {{0, {otherAlternate(0, 0x07)}}}}};
        c = backend.plug(printer);
        d = backend.plug(withoutSerial(0x1234, 0x5678));
        for (const auto &device : {a, c, d})
            permitted->add(UsbDeviceIdentity::of(device->descriptor()));
    }

    // Keeps the order of the phones, so comparing with an expected list also checks that devices
    // come back in the order they were plugged in.
    static QStringList serials(const std::vector<UsbPhone> &phones)
    {
        QStringList out;
        for (const auto &p : phones)
            out << p.serial();
        return out;
    }

    QTemporaryDir dir;
    // Optional because the path exists only once SetUp has checked the directory. Finders take the
    // list and the backend by reference, so they are created inside the tests and go away before
    // these members.
    std::optional<PermittedUsbDevices> permitted;
    FakeUsbBackend backend;
    std::shared_ptr<FakeUsbDevice> a, b, c, d;
};

TEST_F(FinderTest, GetDevicesKeepsPermittedAdbDevicesMatchingAFilter)
{
    // A field passed as {} stays unset and matches any value, while the fields that are set must
    // all match. Vendor 0x18d1 alone finds A1, but together with product 0x0001 it finds nothing.
    // Across a list, one matching filter is enough.
    auto filter = [](std::optional<uint16_t> v, std::optional<uint16_t> p,
                     std::optional<QString> s) {
        UsbFilter f;
        f.vendorId = v;
        f.productId = p;
        f.serialNumber = s;
        return f;
    };
    struct Case {
        const char *name;
        std::vector<UsbFilter> filters;
        QStringList expected;
    } cases[] = {
        {"defaults: permitted ADB devices only", UsbFilter::adbDefaults(), {"A1", "1234x5678"}},
        {"vendor", {filter(0x18d1, {}, {})}, {"A1"}},
        {"vendor and wrong product", {filter(0x18d1, 0x0001, {})}, {}},
        {"serial by the vvvvxpppp form", {filter({}, {}, QStringLiteral("1234x5678"))}, {"1234x5678"}},
        {"either of two filters", {filter({}, {}, QStringLiteral("A1")), filter(0x1234, {}, {})},
         {"A1", "1234x5678"}},
        {"not permitted stays hidden", {filter(0x04e8, {}, {})}, {}},
    };
    // No chooser is given because getDevices lists what is already permitted and has nobody to
    // ask.
    UsbPhoneFinder finder(backend, *permitted, {});
    for (const auto &tc : cases)
        EXPECT_EQ(serials(finder.getDevices(tc.filters)), tc.expected) << tc.name;
}

TEST_F(FinderTest, EmptyFilterListsFail)
{
    // The check on the filters has to come before the choice, so merely reaching this chooser is
    // recorded as a failure.
    UsbPhoneFinder finder(backend, *permitted, [](auto) -> QCoro::Task<std::optional<UsbPhone>> {
        ADD_FAILURE() << "the chooser must not open";
        co_return std::nullopt;
    });
    try {
        // The braces pass an explicitly empty list. Leaving the argument out, as other tests do,
        // selects the default filters instead.
        finder.getDevices({});
        FAIL() << "getDevices accepted an empty filter list";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("filters must not be empty"));
    }
    try {
        runTask(finder.requestDevice({std::vector<UsbFilter>{}}));
        FAIL() << "requestDevice accepted an empty filter list";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("filters must not be empty"));
    }
}

TEST_F(FinderTest, ChooserPicksFromAttachedAdbDevicesAndThePickIsRemembered)
{
    QStringList offered;
    UsbPhoneFinder finder(backend, *permitted,
                          [&](std::vector<UsbPhone> candidates)
                              -> QCoro::Task<std::optional<UsbPhone>> {
                              offered = serials(candidates);
                              // Using at() turns a candidate list that is too short into an
                              // exception instead of an invalid access.
                              co_return candidates.at(1); // B2, not yet permitted
                          });
    const auto chosen = runTask(finder.requestDevice());
    ASSERT_TRUE(chosen);
    // The chooser is offered permitted and unpermitted phones alike, because its purpose is to
    // grant permission. C3 is missing although it is permitted, since it has no ADB alternate.
    EXPECT_EQ(offered, (QStringList{"A1", "B2", "1234x5678"}));
    EXPECT_EQ(chosen->serial(), QStringLiteral("B2"));
    EXPECT_EQ(chosen->name(), QStringLiteral("Pixel Test"));
    EXPECT_EQ(chosen->filters().size(), 1u);
    // B2 is listed now because the finder added the pick to the same permitted list that
    // getDevices consults.
    EXPECT_EQ(serials(finder.getDevices()), (QStringList{"A1", "B2", "1234x5678"}));
    // The permission survives a restart.
    PermittedUsbDevices reloaded(permitted->filePath());
    EXPECT_TRUE(reloaded.contains(b->descriptor()));
}

TEST_F(FinderTest, DismissedChooserGivesNothingAndOtherFailuresPassOn)
{
    // The chooser captures this by reference, so one finder can play a dismissal, a NotFoundError
    // and another failure in turn.
    std::optional<Error> chooserFailure;
    UsbPhoneFinder finder(backend, *permitted,
                          [&](std::vector<UsbPhone>) -> QCoro::Task<std::optional<UsbPhone>> {
                              if (chooserFailure)
                                  throw *chooserFailure;
                              co_return std::nullopt;
                          });
    EXPECT_FALSE(runTask(finder.requestDevice()));
    chooserFailure = Error(QStringLiteral("No device selected."), ErrorKind::NotFoundError);
    // A chooser that throws NotFoundError counts as dismissed, just like one that returns nothing.
    EXPECT_FALSE(runTask(finder.requestDevice()));
    // Still the three entries from SetUp: neither dismissal granted a permission.
    EXPECT_EQ(permitted->list().size(), 3u);

    chooserFailure = Error(QStringLiteral("chooser broke"));
    try {
        runTask(finder.requestDevice());
        FAIL() << "a chooser failure was swallowed";
    } catch (const Error &e) {
        EXPECT_EQ(e.message(), QStringLiteral("chooser broke"));
    }
}

// --- connect()

struct WalkCase {
    const char *name;
    UsbDeviceDescriptor descriptor;
    // Sets the fake's state fields directly instead of calling its steps, so the call log is still
    // empty when connect() starts.
    std::function<void(FakeUsbDevice &)> prepare;
    // The complete log, compared as a whole: a needless extra step fails the case just as a
    // missing one does.
    QStringList expectedCalls;
    uint8_t inNumber, outNumber;
};

// Places decoys before and after the right target. Configuration 1 and interface 0 of
// configuration 2 have no ADB alternate, and interface 1 has two. Endpoints 3 and 4 prove that the
// first was taken; 7 and 8 would mean the walk went too far.
UsbDeviceDescriptor twoConfigurations()
{
    UsbDeviceDescriptor d = simplePhone();
    d.configurations = {
        {1, {{0, {otherAlternate(0)}}}},
        {2,
         {{0, {otherAlternate(0)}},
          {1, {otherAlternate(0), adbAlternate(1, {in(3, 512), out(4, 512)}), adbAlternate(2, {in(7), out(8)})}}}},
    };
    return d;
}

TEST(UsbPhoneConnect, WalksToTheFirstAdbAlternateSkippingStepsAlreadyDone)
{
    // List order decides, not the endpoint number or packet size: out 9 comes before out 2 and is
    // expected although its packets are only 64 bytes.
    UsbDeviceDescriptor manyEndpoints = simplePhone();
    manyEndpoints.configurations[0].interfaces[0].alternates[0].endpoints = {
        out(9, 64), in(1), in(5), out(2)};
    // Each step is expected only when the device is not yet in the wanted state. With
    // configuration 1 active, a target in configuration 1 needs no selection, but one in
    // configuration 2 does. A claimed interface starts at alternate 0, so only the target at
    // alternate 1 needs selectAlternateInterface.
    const WalkCase cases[] = {
        {"fresh device", simplePhone(), [](FakeUsbDevice &) {},
         {"open", "selectConfiguration 1", "claimInterface 0"}, 1, 2},
        {"configured already", simplePhone(), [](FakeUsbDevice &d) { d.activeConfiguration = 1; },
         {"open", "claimInterface 0"}, 1, 2},
        {"left open and claimed by an earlier attempt", simplePhone(),
         [](FakeUsbDevice &d) {
             d.isOpen = true;
             d.activeConfiguration = 1;
             // The key is the interface and the value its current alternate: interface 0 is
             // claimed at alternate 0, which leaves connect() nothing to do.
             d.claimed[0] = 0;
         },
         {}, 1, 2},
        {"second configuration, second interface, alternate 1", twoConfigurations(),
         [](FakeUsbDevice &d) { d.activeConfiguration = 1; },
         {"open", "selectConfiguration 2", "claimInterface 1", "selectAlternateInterface 1 1"}, 3, 4},
        {"first in and first out in list order", manyEndpoints,
         [](FakeUsbDevice &d) { d.activeConfiguration = 1; }, {"open", "claimInterface 0"}, 1, 9},
    };
    for (const auto &c : cases) {
        // A new device for each case, so neither the log nor the claimed state carries over.
        auto device = std::make_shared<FakeUsbDevice>(c.descriptor);
        c.prepare(*device);
        const auto link = runTask(UsbPhone(device, UsbFilter::adbDefaults()).connect());
        ASSERT_TRUE(link) << c.name;
        EXPECT_EQ(device->calls, c.expectedCalls) << c.name;
        EXPECT_EQ(link->inEndpoint().endpointNumber, c.inNumber) << c.name;
        EXPECT_EQ(link->outEndpoint().endpointNumber, c.outNumber) << c.name;
        EXPECT_EQ(link->serial(), QStringLiteral("PHONE1"));
    }
}

TEST(UsbPhoneConnect, FailsWithTheStepsMessage)
{
    auto withEndpoints = [](std::vector<UsbEndpoint> endpoints) {
        auto d = simplePhone();
        d.configurations[0].interfaces[0].alternates[0].endpoints = std::move(endpoints);
        return d;
    };
    auto noAdb = simplePhone();
    // Neither alternate is an ADB one. The second has class code 0xFF, which must not be enough
    // for a match by itself.
    noAdb.configurations = {{1, {{0, {otherAlternate(0), otherAlternate(1, 0xFF)}}}}};
    const Error permission(QStringLiteral("Access to the USB device was denied."),
                           ErrorKind::PermissionError);
    const Error busy(QStringLiteral("Unable to claim interface."), ErrorKind::NetworkError);
    struct Case {
        const char *name;
        UsbDeviceDescriptor descriptor;
        // The step to break and the error it throws. Cases without one fail because of their
        // descriptor alone.
        std::optional<std::pair<QString, Error>> failure;
        QString message;
        ErrorKind kind;
    } cases[] = {
        {"no ADB alternate", noAdb, {}, "No matched alternate interface found", ErrorKind::Generic},
        {"no endpoints", withEndpoints({}), {}, "No endpoints given", ErrorKind::Generic},
        {"no in endpoint", withEndpoints({out(2), out(3)}), {}, "No input endpoint found.", ErrorKind::Generic},
        {"no out endpoint", withEndpoints({in(1)}), {}, "No output endpoint found.", ErrorKind::Generic},
        {"no udev rule", simplePhone(), std::pair{QStringLiteral("open"), permission},
         permission.message(), ErrorKind::PermissionError},
        {"another program holds the interface", simplePhone(),
         std::pair{QStringLiteral("claimInterface"), busy}, busy.message(), ErrorKind::NetworkError},
    };
    for (const auto &c : cases) {
        auto device = std::make_shared<FakeUsbDevice>(c.descriptor);
        // The key is the bare step name, such as claimInterface, without the interface number that
        // appears in the call log.
        if (c.failure)
            device->failOn.emplace(c.failure->first, c.failure->second);
        try {
            runTask(UsbPhone(device, UsbFilter::adbDefaults()).connect());
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": connected";
        } catch (const Error &e) {
            EXPECT_EQ(e.message(), c.message) << c.name;
            // A planted error must arrive with its kind intact as well as its text, because the
            // kind is what code can branch on.
            EXPECT_EQ(e.kind(), c.kind) << c.name;
        }
    }
}

} // namespace
