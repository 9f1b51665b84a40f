/*
 * Takes the part of the banner between the first and second "::" and splits it into key and value
 * pairs.
 */
#include "adb/device_banner.h"

namespace vexmira::adb {

DeviceBanner DeviceBanner::parse(const QString &text)
{
    DeviceBanner banner;
    const qsizetype start = text.indexOf(QLatin1String("::"));
    if (start < 0)
        return banner;
    // In "device::features=a,b" start is 6, so the properties begin at index 8.
    QString properties = text.mid(start + 2);
    const qsizetype end = properties.indexOf(QLatin1String("::"));
    if (end >= 0)
        properties.truncate(end);

    for (const QString &item : properties.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // A value that itself holds "=" gives three parts and is skipped, while "features=" gives
        // two and sets an empty list.
        const QStringList kv = item.split(QLatin1Char('='));
        if (kv.size() != 2)
            continue;
        const QString &key = kv[0];
        const QString &value = kv[1];
        if (key == QLatin1String("ro.product.name"))
            banner.product = value;
        else if (key == QLatin1String("ro.product.model"))
            banner.model = value;
        else if (key == QLatin1String("ro.product.device"))
            banner.device = value;
        else if (key == QLatin1String("features"))
            banner.features = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    return banner;
}

} // namespace vexmira::adb
