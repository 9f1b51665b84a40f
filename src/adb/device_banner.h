#pragma once
// What the phone says about itself in its CNXN packet.

#include <QString>
#include <QStringList>

namespace vexmira::adb {

struct DeviceBanner {
    QString product;     // ro.product.name
    QString model;       // ro.product.model
    QString device;      // ro.product.device
    QStringList features;

    // Parses "device::ro.product.name=x;ro.product.model=y;...;features=a,b". Text before the
    // first "::" is ignored; items that are not exactly KEY=VALUE are skipped; unknown keys
    // are ignored; a text without "::" gives empty fields. Never fails.
    static DeviceBanner parse(const QString &text);
};

} // namespace vexmira::adb
