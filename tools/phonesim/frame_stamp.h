#pragma once
// A machine-readable stamp in the top rows of every simulated video frame: frame number,
// phone-side time and the last input applied. See frame_stamp.md beside this file.
// Header-only so tests and benchmarks use it without linking the simulator.

#include <QImage>

#include <cstdint>
#include <optional>

namespace vexmira::phonesim {

struct FrameStamp {
    uint32_t frameNumber = 0;
    uint32_t timeMs = 0;         // CLOCK_MONOTONIC milliseconds, low 32 bits
    uint32_t inputSequence = 0;  // inputs applied before this frame was drawn

    static constexpr int CellSize = 16;
    static constexpr int Bits = 8 + 3 * 32 + 8;    // marker, fields, check byte
    static constexpr uint8_t Marker = 0xA5;

    bool operator==(const FrameStamp &) const = default;

    // Cells per row for a frame `width` pixels wide; 0 when the frame is too narrow.
    static int cellsPerRow(int width) { return width >= 8 * CellSize ? width / CellSize : 0; }
    // Pixel rows the stamp covers at the top of a frame `width` pixels wide.
    static int rowsHeight(int width)
    {
        const int perRow = cellsPerRow(width);
        return perRow == 0 ? 0 : ((Bits + perRow - 1) / perRow) * CellSize;
    }

    uint8_t check() const
    {
        uint8_t c = 0;
        for (uint32_t v : {frameNumber, timeMs, inputSequence})
            c ^= uint8_t(v) ^ uint8_t(v >> 8) ^ uint8_t(v >> 16) ^ uint8_t(v >> 24);
        return c;
    }

    // Bit `i` of the stamp, most significant bit of each field first.
    bool bit(int i) const
    {
        if (i < 8)
            return (Marker >> (7 - i)) & 1;
        if (i < 8 + 96) {
            const int f = (i - 8) / 32, b = (i - 8) % 32;
            const uint32_t v = f == 0 ? frameNumber : f == 1 ? timeMs : inputSequence;
            return (v >> (31 - b)) & 1;
        }
        return (check() >> (7 - (i - 104))) & 1;
    }

    // Paints the stamp over the top rows of `image` (white cell = 1, black = 0). Returns
    // false when the image is too narrow or too short to carry it.
    bool drawInto(QImage &image) const
    {
        const int perRow = cellsPerRow(image.width());
        if (perRow == 0 || image.height() < rowsHeight(image.width()))
            return false;
        for (int i = 0; i < Bits; ++i) {
            const QRgb colour = bit(i) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            const int x0 = (i % perRow) * CellSize, y0 = (i / perRow) * CellSize;
            for (int y = y0; y < y0 + CellSize; ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                std::fill(line + x0, line + x0 + CellSize, colour);
            }
        }
        return true;
    }

    // Reads a stamp from a decoded frame in any 8-bit RGB-like layout: `bytesPerPixel`
    // 3 or 4, the green channel at offset 1 (RGB24, RGB32, RGBA, BGRA all qualify); or from
    // its luma plane, `bytesPerPixel` 1.
    // Each cell's inner 8 x 8 pixels are averaged. Returns nothing when the marker or the
    // check byte does not match (no stamp, or damaged beyond reading).
    static std::optional<FrameStamp> read(const uint8_t *pixels, int width, int height,
                                          int stride, int bytesPerPixel)
    {
        const int perRow = cellsPerRow(width);
        if (!pixels || perRow == 0 || height < rowsHeight(width)
            || (bytesPerPixel != 1 && bytesPerPixel < 3))
            return std::nullopt;
        const int channel = bytesPerPixel == 1 ? 0 : 1;
        auto cell = [&](int i) {
            const int x0 = (i % perRow) * CellSize + 4, y0 = (i / perRow) * CellSize + 4;
            int sum = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x)
                    sum += pixels[size_t(y) * size_t(stride) + size_t(x) * bytesPerPixel + channel];
            return sum / 64 >= 128;
        };
        uint32_t words[5] = {};
        for (int i = 0; i < Bits; ++i) {
            const int w = i < 8 ? 0 : i < 104 ? 1 + (i - 8) / 32 : 4;
            words[w] = (words[w] << 1) | (cell(i) ? 1u : 0u);
        }
        FrameStamp s{words[1], words[2], words[3]};
        if (words[0] != Marker || words[4] != s.check())
            return std::nullopt;
        return s;
    }

    static std::optional<FrameStamp> read(const QImage &image)
    {
        const QImage rgb = image.format() == QImage::Format_RGB32 ? image
                                                                  : image.convertToFormat(QImage::Format_RGB32);
        // Format_RGB32 is 0xffRRGGBB in memory order B, G, R, A: green sits at offset 1.
        return read(rgb.constBits(), rgb.width(), rgb.height(), int(rgb.bytesPerLine()), 4);
    }
};

} // namespace vexmira::phonesim
