#include "adb/usb/libusb_context.h"

#include "adb/usb/usb_logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <libusb.h>

namespace vexmira::adb::usb {

namespace {

int LIBUSB_CALL hotplugCallback(libusb_context *, libusb_device *, libusb_hotplug_event,
                                void *userData)
{
    // I/O thread: only hand the news to the main thread; the context outlives this call.
    auto weak = static_cast<LibusbContext *>(userData)->weak_from_this();
    if (auto *app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [weak] {
                if (auto context = weak.lock())
                    context->notifyHotplug();
            },
            Qt::QueuedConnection);
    }
    return 0; // stay registered
}

} // namespace

std::shared_ptr<LibusbContext> LibusbContext::create()
{
    libusb_context *ctx = nullptr;
    const int rc = libusb_init(&ctx);
    if (rc != LIBUSB_SUCCESS) {
        qCWarning(lcUsb) << "USB access is unavailable:" << libusb_error_name(rc);
        return nullptr;
    }
    std::shared_ptr<LibusbContext> context(new LibusbContext(ctx));
    context->_thread = std::thread([raw = context.get()] { raw->run(); });
    return context;
}

LibusbContext::LibusbContext(libusb_context *ctx)
    : _ctx(ctx)
{
}

LibusbContext::~LibusbContext()
{
    if (_hotplugRegistered)
        libusb_hotplug_deregister_callback(_ctx, _hotplugHandle);
    __atomic_store_n(&_stop, 1, __ATOMIC_SEQ_CST);
    libusb_interrupt_event_handler(_ctx);
    if (_thread.joinable())
        _thread.join();
    libusb_exit(_ctx);
}

void LibusbContext::run()
{
    while (!__atomic_load_n(&_stop, __ATOMIC_SEQ_CST))
        libusb_handle_events_completed(_ctx, &_stop);
}

bool LibusbContext::watchHotplug(std::function<void()> onChange)
{
    _onHotplug = std::move(onChange);
    if (_hotplugRegistered || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return _hotplugRegistered;
    const auto events = static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED
                                                          | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    const int rc = libusb_hotplug_register_callback(
        _ctx, events, LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY, hotplugCallback, this, &_hotplugHandle);
    _hotplugRegistered = rc == LIBUSB_SUCCESS;
    return _hotplugRegistered;
}

void LibusbContext::notifyHotplug()
{
    if (_onHotplug)
        _onHotplug();
}

} // namespace vexmira::adb::usb
