#pragma once
// The phone that tests/usb/run_emulated.sh attaches as an emulated USB device (umockdev and
// the bridge in tools/usb-bridge).

#include "adb/usb/usb_phone_finder.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace vexmira::test {

// Whether the test runs inside that environment; without it, the USB cases are skipped.
inline bool insideEmulatedUsb() { return !qEnvironmentVariableIsEmpty("UMOCKDEV_DIR"); }
inline constexpr const char *NotInsideEmulatedUsb =
    "not inside the emulated USB environment (run_emulated.sh sets it up)";

// A device chooser that takes the first phone offered, as a user picking the only one would.
inline QCoro::Task<std::optional<adb::usb::UsbPhone>> firstOffered(std::vector<adb::usb::UsbPhone> candidates)
{
    co_return candidates.empty() ? std::nullopt : std::optional(candidates.front());
}

} // namespace vexmira::test
