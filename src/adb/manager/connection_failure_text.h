#pragma once
// What the paired-devices panel tells the user about a failed connection.

#include <QString>

#include <exception>

namespace vexmira::adb {

struct ConnectionFailureText {
    QString title;
    QString detail;
    // The last row appends its detail to what the panel shows (which the attempt cleared).
    bool appendDetail = false;
};

// Maps a failure of DeviceManager::connect to the panel's error title and detail, testing
// the message text and kind row by row: unknown command, cancelled USB transfer, refused
// authentication, refused USB access (Linux without a udev rule), anything else.
ConnectionFailureText connectionFailureText(const std::exception &failure);

} // namespace vexmira::adb
