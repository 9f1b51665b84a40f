#pragma once
// One libusb context and the I/O thread that handles its events (transfer completions and
// hotplug). Shared by the backend and every device found through it, so that it outlives the
// last open device handle.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct libusb_context;

namespace vexmira::adb::usb {

class LibusbContext : public std::enable_shared_from_this<LibusbContext> {
public:
    // Nothing when libusb cannot be initialised. Main thread.
    static std::shared_ptr<LibusbContext> create();
    ~LibusbContext(); // stops the I/O thread; no callback runs afterwards

    libusb_context *get() const { return _ctx; }

    // Called on the main thread after the I/O thread saw a plug or unplug; main thread sets it.
    // Returns false when this libusb has no hotplug support (the backend then polls).
    bool watchHotplug(std::function<void()> onChange);
    // Main thread: runs the hotplug handler.
    void notifyHotplug();

private:
    explicit LibusbContext(libusb_context *ctx);
    void run();

    libusb_context *_ctx;
    std::thread _thread;
    int _stop = 0; // libusb's completion flag, read by the I/O thread
    int _hotplugHandle = 0;
    bool _hotplugRegistered = false;
    std::function<void()> _onHotplug;
};

} // namespace vexmira::adb::usb
