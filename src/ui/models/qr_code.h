#pragma once

#include <QString>

namespace vexmira::ui {

// A QR code's modules, row by row: `size` × `size` characters, '1' dark and '0' light.
struct QrCode {
    int size = 0;
    QString modules;
};

// The code of `text` (byte mode, error correction level M); size 0 when it cannot be made or
// the build has no QR encoder (a Windows SDK without libqrencode: pairing by code only).
QrCode encodeQrCode(const QString &text);

} // namespace vexmira::ui
