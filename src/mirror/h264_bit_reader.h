#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace vexmira::mirror {

// Reads bits, most significant first, and Exp-Golomb codes from a NAL unit whose emulation
// prevention bytes were already removed. Every read past the end, and every code longer than
// 32 bits, fails with vexmira::Error("Invalid data").
class H264BitReader {
public:
    explicit H264BitReader(QByteArrayView raw) : _data(raw) {}

    uint32_t bits(int count); // count in 1..32
    bool flag() { return bits(1) != 0; }
    uint32_t ue();
    int32_t se();
    void skipScalingList(int size);

private:
    QByteArrayView _data;
    qsizetype _bit = 0;
};

} // namespace vexmira::mirror
