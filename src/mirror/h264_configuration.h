#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace vexmira::mirror {

// What a configuration packet's first sequence parameter set says about the video.
struct H264Configuration {
    uint8_t profileIndication = 0;  // profile_idc
    uint8_t constraintSet = 0;      // the whole byte of constraint flags after profile_idc
    uint8_t levelIndication = 0;    // level_idc
    uint32_t chromaFormatIdc = 1;
    bool frameMbsOnly = true;
    uint32_t encodedWidth = 0;      // pixels, whole macroblocks
    uint32_t encodedHeight = 0;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0; // offsets in crop units
    uint32_t croppedWidth = 0;      // the picture's display size
    uint32_t croppedHeight = 0;

    // "avc1." + profile, constraint byte and level as upper-case hexadecimal, e.g. avc1.64001F.
    QString codecString() const;

    // Parses an Annex B payload holding at least one SPS and one PPS (the first of each
    // counts). Fails with vexmira::Error("Invalid data") on malformed start codes or escapes,
    // a missing SPS or PPS, a bad SPS header or reserved bits, a truncated SPS, or cropping
    // that leaves no picture.
    static H264Configuration parse(QByteArrayView annexB);
};

} // namespace vexmira::mirror
