/*
 * Gives back a default QrCode, size 0 without modules, whatever the text.
 */
#include "ui/models/qr_code.h"

namespace vexmira::ui {

QrCode encodeQrCode(const QString &)
{
    return {};
}

} // namespace vexmira::ui
