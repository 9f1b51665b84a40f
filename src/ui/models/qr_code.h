#pragma once

#include <QString>

namespace vexmira::ui {

// A QR code's modules, row by row: `size` × `size` characters, '1' dark and '0' light.
struct QrCode {
    int size = 0;
    QString modules;
};

// The code of `text` (byte mode, error correction level M, by libqrencode); size 0 when it
// cannot be made.
QrCode encodeQrCode(const QString &text);

} // namespace vexmira::ui
