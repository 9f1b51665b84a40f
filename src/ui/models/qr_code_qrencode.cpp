/*
 * Encodes the text's UTF-8 bytes with libqrencode and flattens the symbol row by row into one
 * string of '1' and '0'.
 */
#include "ui/models/qr_code.h"

#include <qrencode.h>

namespace vexmira::ui {

QrCode encodeQrCode(const QString &text)
{
    QrCode out;
    QRcode *code = QRcode_encodeString(text.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return out;
    out.size = code->width;
    out.modules.reserve(code->width * code->width);
    // The library keeps other flags in the higher bits of each byte; bit 0 alone tells dark from
    // light.
    for (int i = 0; i < code->width * code->width; ++i)
        out.modules += (code->data[i] & 1) ? QLatin1Char('1') : QLatin1Char('0');
    QRcode_free(code);
    return out;
}

} // namespace vexmira::ui
